/*
 * Rewrites script source so that every member access whose name holds a non-ASCII unit becomes a
 * bracketed string lookup, in a single left-to-right scan. needsMemberRewrite is a cheap
 * pre-check: text of ASCII units only has nothing for quoteNonAsciiMembers to change. The scan
 * copies string, template, comment, regex and number tokens unchanged, and keeps one flag,
 * operandEnded, to tell a dividing slash from one that opens a regular expression.
 */
#include "platform/scripting/script_rewrite.h"

#include <array>

namespace scripting {

namespace {

bool isLineTerminator(char16_t c) {
  return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

// Non-ASCII white space ends a name; every other non-ASCII unit counts as part of one.
bool isNonAsciiSpace(char16_t c) {
  return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool isNameUnit(char16_t c) {
  if (c < 0x80) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'$';
  }
  // Any non-ASCII unit that is not white space, surrogate halves included, continues a name.
  return !isNonAsciiSpace(c);
}

bool isDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// After these words a slash starts a regular expression, not a division.
bool isKeywordBeforeExpression(std::u16string_view word) {
  static constexpr std::array<std::u16string_view, 14> kWords = {
      u"return", u"typeof", u"instanceof", u"in", u"of",   u"new",   u"delete",
      u"void",   u"throw",  u"case",       u"do", u"else", u"yield", u"await"};
  for (auto w : kWords) {
    if (w == word) return true;
  }
  return false;
}

}  // namespace

bool needsMemberRewrite(std::u16string_view source) {
  for (char16_t c : source) {
    if (c >= 0x80) return true;
  }
  return false;
}

std::u16string quoteNonAsciiMembers(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size() + 16);
  const size_t n = s.size();
  size_t i = 0;
  // Whether the last token ends an operand: then "/" divides, otherwise it opens a regex.
  bool operandEnded = false;

  auto copyRange = [&](size_t from, size_t to) { out.append(s.substr(from, to - from)); };

  while (i < n) {
    const char16_t c = s[i];
    const size_t start = i;
    // Inside a quoted literal a backslash skips the unit after it, so an escaped quote does not
    // end the literal. Only template literals may cross a line terminator. An unterminated literal
    // is copied up to the break or the end.
    if (c == u'\'' || c == u'"' || c == u'`') {
      ++i;
      while (i < n && s[i] != c) {
        if (s[i] == u'\\' && i + 1 < n) {
          i += 2;
          continue;
        }
        if (c != u'`' && isLineTerminator(s[i])) break;
        ++i;
      }
      if (i < n && s[i] == c) ++i;
      copyRange(start, i);
      operandEnded = true;
    } else if (c == u'/' && i + 1 < n && s[i + 1] == u'/') {
      while (i < n && !isLineTerminator(s[i])) ++i;
      copyRange(start, i);
    } else if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
      i += 2;
      while (i + 1 < n && !(s[i] == u'*' && s[i + 1] == u'/')) ++i;
      // An unclosed block comment runs to the end of the text.
      i = (i + 1 < n) ? i + 2 : n;
      copyRange(start, i);
    } else if (c == u'/' && !operandEnded) {
      ++i;
      bool inClass = false;
      // A '/' inside a [...] class does not end the regex, as in /[/]/. A line terminator does end
      // it.
      while (i < n && !isLineTerminator(s[i])) {
        const char16_t r = s[i];
        if (r == u'\\' && i + 1 < n) {
          i += 2;
          continue;
        }
        ++i;
        if (r == u'[')
          inClass = true;
        else if (r == u']')
          inClass = false;
        else if (r == u'/' && !inClass)
          break;
      }
      while (i < n && isNameUnit(s[i]) && s[i] < 0x80) ++i;  // flags
      copyRange(start, i);
      operandEnded = true;
    } else if (isDigit(c) || (c == u'.' && i + 1 < n && isDigit(s[i + 1]))) {
      // A number, with its point, exponent and hex digits.
      ++i;
      // "1e-5" keeps its '-' because the unit before it is 'e'. "0x1F" is taken whole through the
      // name units.
      while (i < n && (isNameUnit(s[i]) || s[i] == u'.' ||
                       ((s[i] == u'+' || s[i] == u'-') && (s[i - 1] == u'e' || s[i - 1] == u'E'))))
        ++i;
      copyRange(start, i);
      operandEnded = true;
    } else if (c == u'.') {
      size_t end = i + 1;
      bool nonAscii = false;
      while (end < n && isNameUnit(s[end])) {
        if (s[end] >= 0x80) nonAscii = true;
        ++end;
      }
      // For example, `obj.名前` becomes `obj["名前"]`.
      if (nonAscii) {
        out.append(u"[\"");
        copyRange(i + 1, end);
        out.append(u"\"]");
      } else {
        copyRange(i, end);
      }
      i = end;
      // A dot with no name after it leaves operandEnded false. A dot followed by a name makes a
      // following '/' divide.
      operandEnded = end > start + 1;
    } else if (isNameUnit(c) || c == u'\\') {
      while (i < n && (isNameUnit(s[i]) || s[i] == u'\\')) ++i;
      copyRange(start, i);
      // After a keyword such as return, as in "return /a/g", the slash opens a regex. After any
      // other word it divides.
      operandEnded = !isKeywordBeforeExpression(s.substr(start, i - start));
    } else {
      ++i;
      copyRange(start, i);
      // ')' and ']' end operands, so in "(a)/2" the slash divides. Any other punctuation means a
      // regex may follow.
      if (c == u')' || c == u']') {
        operandEnded = true;
      } else if (c == u' ' || c == u'\t' || isLineTerminator(c) || c == 0x0B || c == 0x0C ||
                 isNonAsciiSpace(c)) {
        // white space keeps the state
      } else {
        operandEnded = false;
      }
    }
  }
  return out;
}

}  // namespace scripting
