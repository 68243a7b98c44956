#pragma once
// One regular-expression run over a subject text through the "VBScript.RegExp" object; its
// matches and groups are read afterwards. Matches and groups are numbered from 1.

#include <cstdint>
#include <optional>

#include "platform/automation/automation.h"
#include "platform/text/text.h"

class RegexMatcher {
 public:
  // Initialises COM on the constructing thread; destruction ends that initialisation.
  RegexMatcher();
  ~RegexMatcher();
  // A copy shares the expression and match objects and opens its own COM initialisation, so
  // that destroying either keeps the thread's count balanced.
  RegexMatcher(const RegexMatcher& other);
  RegexMatcher& operator=(const RegexMatcher& other);
  RegexMatcher copy() const { return RegexMatcher(*this); }

  // True when a match collection came back (also when nothing matched); false when the
  // object could not be made or refused the pattern. Options left out: case ignored,
  // multiline, global. With `quotePlaceholder`, "#引号" in the pattern stands for a quote.
  bool execute(const Text& pattern, const Text& subject,
               std::optional<bool> caseSensitive = std::nullopt,
               std::optional<bool> multiline = std::nullopt,
               std::optional<bool> global = std::nullopt, bool quotePlaceholder = false);
  Text getPattern() const;
  // The subject of the last run with its matches replaced ($1-style references).
  Text replaceMatches(const Text& replacement) const;
  std::int32_t matchCount() const;
  // With `position`, also the zero-based byte offset of the text in the subject, searched
  // from the match's FirstIndex; -2 when not found.
  Text matchText(std::int32_t match, std::int32_t* position = nullptr) const;
  Text subMatchText(std::int32_t match, std::int32_t group, std::int32_t* position = nullptr) const;
  // The number of groups of the first match.
  std::int32_t subMatchCount() const;

 private:
  std::int32_t positionOf(const Text& text, const com::ObjectRef& match) const;

  com::ObjectRef regex;
  com::ObjectRef matches;
  com::Variant subject;
};
