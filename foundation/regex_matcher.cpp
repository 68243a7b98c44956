/*
 * Drives a VBScript.RegExp automation object. execute makes a fresh object, sets its options and
 * pattern, keeps the subject and stores the returned match collection. The readers then query that
 * collection, turning 1-based match and group numbers into the collection's 0-based Item. Each
 * instance, copies included, pairs one COM initialisation with one uninitialisation.
 */
#include "foundation/regex_matcher.h"

#include "foundation/com_text.h"

namespace {
// "#引号" in GBK.
const Text kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";
}  // namespace

RegexMatcher::RegexMatcher() {
  comInitialize();
}

RegexMatcher::~RegexMatcher() {
  // The objects are released before COM is uninitialised on this thread.
  regex.reset();
  matches.reset();
  subject = com::Variant();
  comUninitialize();
}

RegexMatcher::RegexMatcher(const RegexMatcher& other)
    : regex(other.regex), matches(other.matches), subject(other.subject) {
  comInitialize();
}

RegexMatcher& RegexMatcher::operator=(const RegexMatcher& other) {
  // Assignment leaves the COM initialisation counts alone, since both objects already hold one
  // each.
  regex = other.regex;
  matches = other.matches;
  subject = other.subject;
  return *this;
}

bool RegexMatcher::execute(const Text& pattern, const Text& subjectText,
                           std::optional<bool> caseSensitive, std::optional<bool> multiline,
                           std::optional<bool> global, bool quotePlaceholder) {
  // Drops the earlier objects, so a failed run leaves no stale matches behind.
  regex.reset();
  matches.reset();
  regex = rt::createObject("VBScript.RegExp");
  // IgnoreCase is the inverse of caseSensitive, so leaving the option out ignores case.
  rt::put(regex, "IgnoreCase", !caseSensitive.value_or(false));
  rt::put(regex, "Multiline", multiline.value_or(true));
  rt::put(regex, "Global", global.value_or(true));
  const Text p = quotePlaceholder ? rt::replaceText(pattern, kQuotePlaceholder, "\"") : pattern;
  rt::put(regex, "Pattern", p);
  // The subject is kept because replaceMatches and positionOf reuse it after the run.
  subject = com::Variant::fromText(subjectText);
  matches = rt::callObject(regex, "Execute", {subject});
  return matches != nullptr;
}

Text RegexMatcher::getPattern() const {
  if (!regex) return Text();
  return rt::getText(regex, "Pattern");
}

Text RegexMatcher::replaceMatches(const Text& replacement) const {
  if (!regex) return Text();
  return rt::callText(regex, "Replace", {subject, replacement});
}

std::int32_t RegexMatcher::matchCount() const {
  return static_cast<std::int32_t>(rt::getNumber(matches, "Count"));
}

std::int32_t RegexMatcher::positionOf(const Text& text, const com::ObjectRef& match) const {
  const Text subjectText = subject.toText();
  // E.g. a match at FirstIndex 4 whose text is found at 1-based position 5 gives 4.
  const auto first = static_cast<std::int32_t>(rt::getNumber(match, "FirstIndex"));
  const bool ignoreCase = rt::getBool(regex, "IgnoreCase");
  // Not found is -1 from the search, so -2 here.
  return rt::findText(subjectText, text, first, ignoreCase) - 1;
}

Text RegexMatcher::matchText(std::int32_t match, std::int32_t* position) const {
  // Match numbers are 1-based and Item is 0-based, so match 1 reads item 0.
  com::ObjectRef m = rt::getObject(matches, "Item", {match - 1});
  const Text text = rt::getText(m, "Value");
  if (position) *position = positionOf(text, m);
  return text;
}

Text RegexMatcher::subMatchText(std::int32_t match, std::int32_t group,
                                std::int32_t* position) const {
  com::ObjectRef m = rt::getObject(matches, "Item", {match - 1});
  com::ObjectRef groups = rt::getObject(m, "SubMatches");
  // Group numbers are 1-based too, so group 1 reads SubMatches item 0.
  const Text text = rt::getText(groups, "Item", {group - 1});
  if (position) *position = positionOf(text, m);
  return text;
}

std::int32_t RegexMatcher::subMatchCount() const {
  // Always reads item 0, so the count is that of the first match's groups.
  com::ObjectRef m = rt::getObject(matches, "Item", {0});
  return static_cast<std::int32_t>(rt::getNumber(rt::getObject(m, "SubMatches"), "Count"));
}
