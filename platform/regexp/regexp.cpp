/*
 * Implements the VBScript.RegExp automation class on PCRE2 in UTF-16 mode. RegExp keeps the
 * pattern and three flags, and compiles lazily into code_, which it keeps until the pattern or a
 * flag changes. run gathers matches as plain Match values. Execute wraps them in a
 * MatchCollection, whose Item builds a MatchObject, whose SubMatches builds a SubMatches; each
 * holds its own copy, so results outlive later changes to the RegExp.
 */
#include "platform/regexp/regexp.h"

// Must come before pcre2.h: it selects the 16-bit library, so PCRE2_SPTR points at 16-bit units
// and the pcre2_ names map to the 16-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/automation.h"

namespace {

using com::InvokeKind;
using com::Variant;

// One match copied out of PCRE2's ovector. value and firstIndex are in UTF-16 units, and groups
// has one entry per capture group of the pattern, nullopt for a group that took no part.
struct Match {
  std::u16string value;
  std::int32_t firstIndex = 0;
  std::vector<std::optional<std::u16string>> groups;
};

// Reads the single index argument of Item: a number from 0 to size - 1, truncated toward zero, so
// 1.7 gives 1. A missing, extra, negative, non-numeric or too large index makes Item fail.
bool index(std::span<const Variant> args, std::size_t size, std::size_t& out) {
  double d = 0;
  if (args.size() != 1 || !args[0].tryNumber(d) || d < 0 || d >= static_cast<double>(size)) {
    return false;
  }
  out = static_cast<std::size_t>(d);
  return true;
}

class SubMatches : public com::Dispatch {
 public:
  explicit SubMatches(std::vector<std::optional<std::u16string>> groups)
      : groups_(std::move(groups)) {}
  bool invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args,
              Variant& result) override {
    // Read-only: puts fail, Count takes no arguments, and Item yields Empty for an unset group.
    if (kind == InvokeKind::PropertyPut) return false;
    if (com::memberIs(member, "Count") && args.empty()) {
      result = Variant(static_cast<std::int32_t>(groups_.size()));
      return true;
    }
    std::size_t i = 0;
    if (com::memberIs(member, "Item") && index(args, groups_.size(), i)) {
      result = groups_[i] ? Variant(*groups_[i]) : Variant();
      return true;
    }
    return false;
  }

 private:
  std::vector<std::optional<std::u16string>> groups_;
};

class MatchObject : public com::Dispatch {
 public:
  explicit MatchObject(Match m) : m_(std::move(m)) {}
  bool invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args,
              Variant& result) override {
    // Every member is a read-only property without arguments; anything else fails.
    if (kind == InvokeKind::PropertyPut || !args.empty()) return false;
    if (com::memberIs(member, "Value")) {
      result = Variant(m_.value);
    } else if (com::memberIs(member, "FirstIndex")) {
      result = Variant(m_.firstIndex);
    } else if (com::memberIs(member, "Length")) {
      result = Variant(static_cast<std::int32_t>(m_.value.size()));
    } else if (com::memberIs(member, "SubMatches")) {
      result = Variant(com::ObjectRef(std::make_shared<SubMatches>(m_.groups)));
    } else {
      return false;
    }
    return true;
  }

 private:
  Match m_;
};

class MatchCollection : public com::Dispatch {
 public:
  explicit MatchCollection(std::vector<Match> matches) : matches_(std::move(matches)) {}
  bool invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args,
              Variant& result) override {
    if (kind == InvokeKind::PropertyPut) return false;
    if (com::memberIs(member, "Count") && args.empty()) {
      result = Variant(static_cast<std::int32_t>(matches_.size()));
      return true;
    }
    std::size_t i = 0;
    if (com::memberIs(member, "Item") && index(args, matches_.size(), i)) {
      result = Variant(com::ObjectRef(std::make_shared<MatchObject>(matches_[i])));
      return true;
    }
    return false;
  }

 private:
  std::vector<Match> matches_;
};

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};

class RegExp : public com::Dispatch {
 public:
  bool invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args,
              Variant& result) override {
    using com::memberIs;
    // Property access: a put takes exactly one value, a get none.
    if (kind != InvokeKind::Method) {
      const bool put = kind == InvokeKind::PropertyPut;
      if (put && args.size() != 1) return false;
      if (!put && !args.empty()) return false;
      if (memberIs(member, "Pattern")) {
        if (!put) {
          result = Variant(pattern_);
          return true;
        }
        pattern_ = args[0].toString();
        // A new pattern drops the compiled code; compile builds it again on the next Execute, Test
        // or Replace.
        code_.reset();
        return true;
      }
      bool* flag = memberIs(member, "IgnoreCase")  ? &ignoreCase_
                   : memberIs(member, "Multiline") ? &multiline_
                   : memberIs(member, "Global")    ? &global_
                                                   : nullptr;
      if (!flag) return false;
      if (!put) {
        result = Variant(*flag);
        return true;
      }
      // Only a changed flag drops the compiled code; setting a flag to its current value keeps it.
      if (*flag != args[0].toBool()) code_.reset();
      *flag = args[0].toBool();
      return true;
    }
    if (memberIs(member, "Execute") && args.size() == 1) {
      std::vector<Match> matches;
      if (!run(args[0].toString(), matches)) return false;
      result = Variant(com::ObjectRef(std::make_shared<MatchCollection>(std::move(matches))));
      return true;
    }
    if (memberIs(member, "Test") && args.size() == 1) {
      std::vector<Match> matches;
      if (!run(args[0].toString(), matches, true)) return false;
      result = Variant(!matches.empty());
      return true;
    }
    if (memberIs(member, "Replace") && args.size() == 2) {
      const std::u16string subject = args[0].toString();
      std::vector<Match> matches;
      // Without Global only the first match is replaced, because run stops after it.
      if (!run(subject, matches)) return false;
      result = Variant(replace(subject, matches, args[1].toString()));
      return true;
    }
    return false;
  }

 private:
  // Builds code_ from pattern_ and the flags, or keeps the existing code. Returns false when PCRE2
  // refuses the pattern; the error code and offset are not reported.
  bool compile() {
    if (code_) return true;
    std::uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF |
                            PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF;
    if (ignoreCase_) options |= PCRE2_CASELESS;
    if (multiline_) options |= PCRE2_MULTILINE;
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> ctx(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    if (!ctx) return false;
    // CR, LF and CRLF all count as line ends, both for ^ and $ under Multiline and for the dot.
    pcre2_set_newline(ctx.get(), PCRE2_NEWLINE_ANYCRLF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(),
                              options, &error, &offset, ctx.get()));
    return code_ != nullptr;
  }

  // All matches (or the first, without Global or when `firstOnly`); false when the pattern is
  // refused or matching fails (a runaway pattern hits PCRE2's match limit).
  bool run(const std::u16string& subject, std::vector<Match>& out, bool firstOnly = false) {
    if (!compile()) return false;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(code_.get(), nullptr), &pcre2_match_data_free);
    if (!md) return false;
    const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const PCRE2_SIZE len = subject.size();
    PCRE2_SIZE start = 0;
    // Using <= len lets an empty match be found at the very end of the subject.
    while (start <= len) {
      const int rc = pcre2_match(code_.get(), s, len, start, 0, md.get(), nullptr);
      if (rc == PCRE2_ERROR_NOMATCH) break;
      // Any other negative code, such as the match limit being hit, fails the whole call, and the
      // matches gathered so far are not used.
      if (rc < 0) return false;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
      const std::uint32_t pairs = pcre2_get_ovector_count(md.get());
      Match m;
      m.value = subject.substr(ov[0], ov[1] - ov[0]);
      m.firstIndex = static_cast<std::int32_t>(ov[0]);
      std::uint32_t groups = 0;
      pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
      for (std::uint32_t g = 1; g <= groups; ++g) {
        // PCRE2_UNSET marks a group that took no part; it is kept as nullopt so SubMatches can
        // answer Empty.
        if (g < pairs && ov[2 * g] != PCRE2_UNSET) {
          m.groups.emplace_back(subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
        } else {
          m.groups.emplace_back(std::nullopt);
        }
      }
      const PCRE2_SIZE end = ov[1];
      const bool empty = ov[1] == ov[0];
      out.push_back(std::move(m));
      if (!global_ || firstOnly) break;
      start = end;
      // After an empty match the search must move on, or it would find the same empty match
      // forever. With Global, x* on ab matches empty at 0, 1 and 2, then stops because start has
      // reached len.
      if (empty) {
        // Step over one character: a surrogate pair is one.
        if (start >= len) break;
        const bool pair = subject[start] >= 0xD800 && subject[start] <= 0xDBFF && start + 1 < len &&
                          subject[start + 1] >= 0xDC00 && subject[start + 1] <= 0xDFFF;
        start += pair ? 2 : 1;
      }
    }
    return true;
  }

  // JavaScript's replacement rules: a reference to a group the pattern lacks stays literal.
  static std::u16string expand(const std::u16string& subject, const Match& m,
                               const std::u16string& repl) {
    // Walks the replacement once. A $ at the very end, or followed by a character not handled
    // below, is copied as is.
    std::u16string out;
    for (std::size_t i = 0; i < repl.size(); ++i) {
      const char16_t c = repl[i];
      if (c != u'$' || i + 1 >= repl.size()) {
        out.push_back(c);
        continue;
      }
      const char16_t n = repl[i + 1];
      if (n == u'$') {
        out.push_back(u'$');
        ++i;
      } else if (n == u'&') {
        out += m.value;
        ++i;
      } else if (n == u'`') {
        // $` inserts the subject before the match, and $' the subject after it.
        out += subject.substr(0, m.firstIndex);
        ++i;
      } else if (n == u'\'') {
        out += subject.substr(m.firstIndex + m.value.size());
        ++i;
      } else if (n >= u'0' && n <= u'9') {
        // Two digits win when they name an existing group; otherwise one digit is used. With two
        // groups, $12 gives group 1 then a literal 2, $0 and $5 stay as literal text, and an unset
        // group inserts nothing.
        const std::size_t groups = m.groups.size();
        std::size_t g = n - u'0';
        std::size_t used = 1;
        if (i + 2 < repl.size() && repl[i + 2] >= u'0' && repl[i + 2] <= u'9') {
          const std::size_t two = g * 10 + (repl[i + 2] - u'0');
          if (two >= 1 && two <= groups) {
            g = two;
            used = 2;
          }
        }
        if (g >= 1 && g <= groups) {
          if (m.groups[g - 1]) out += *m.groups[g - 1];
          i += used;
        } else {
          out.push_back(c);
        }
      } else {
        out.push_back(c);
      }
    }
    return out;
  }

  // Matches come from run in increasing, non-overlapping order, so copying each gap and then the
  // expansion rebuilds the subject. For example, a-b with pattern - and replacement + gives a+b.
  static std::u16string replace(const std::u16string& subject, const std::vector<Match>& matches,
                                const std::u16string& repl) {
    std::u16string out;
    std::size_t pos = 0;
    for (const Match& m : matches) {
      out.append(subject, pos, m.firstIndex - pos);
      out += expand(subject, m, repl);
      pos = m.firstIndex + m.value.size();
    }
    out.append(subject, pos, std::u16string::npos);
    return out;
  }

  std::u16string pattern_;
  bool ignoreCase_ = false;
  bool multiline_ = false;
  bool global_ = false;
  // Null until the first compile, and again after any pattern or flag change.
  std::unique_ptr<pcre2_code, CodeDeleter> code_;
};

}  // namespace

void registerRegExpClass() {
  com::registerClass("VBScript.RegExp", [] { return std::make_shared<RegExp>(); });
}
