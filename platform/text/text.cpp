#include "platform/text/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace rt {

namespace {

inline unsigned char foldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

inline bool matchesAt(const unsigned char* t, const unsigned char* s, size_t n, bool ignoreCase) {
  if (!ignoreCase) return std::memcmp(t, s, n) == 0;
  for (size_t i = 0; i < n; ++i) {
    if (foldAscii(t[i]) != foldAscii(s[i])) return false;
  }
  return true;
}

// 0-based byte offset of `s` in `t` from offset `from`, or npos. Steps over double-byte
// characters whole so a match never begins at a trailing byte.
size_t findFrom(const Text& text, const Text& sought, size_t from, bool ignoreCase) {
  const size_t tn = text.size();
  if (from >= tn) return Text::npos;
  if (sought.empty()) return 0;  // found at the first byte whenever a byte is searched
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* s = reinterpret_cast<const unsigned char*>(sought.data());
  const size_t sn = sought.size();
  const unsigned char first = ignoreCase ? foldAscii(s[0]) : s[0];
  size_t i = from;
  while (i + sn <= tn) {
    unsigned char c = t[i];
    if ((ignoreCase ? foldAscii(c) : c) == first && matchesAt(t + i, s, sn, ignoreCase)) return i;
    i += charBytesAt(text, i);
  }
  return Text::npos;
}

bool isSpaceAt(const Text& t, size_t i, size_t& len) {
  if (t[i] == ' ') {
    len = 1;
    return true;
  }
  if (static_cast<unsigned char>(t[i]) == 0xA1 && i + 1 < t.size() &&
      static_cast<unsigned char>(t[i + 1]) == 0xA1) {
    len = 2;
    return true;
  }
  return false;
}

}  // namespace

int findText(const Text& text, const Text& sought, int start, bool ignoreCase) {
  if (start < 1) start = 1;
  size_t pos = findFrom(text, sought, static_cast<size_t>(start - 1), ignoreCase);
  return pos == Text::npos ? -1 : static_cast<int>(pos + 1);
}

Text replaceText(const Text& text, const Text& from, const Text& to, bool ignoreCase) {
  if (from.empty() || text.empty()) return text;
  Text out;
  size_t pos = 0;
  for (;;) {
    size_t hit = findFrom(text, from, pos, ignoreCase);
    if (hit == Text::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos, Text::npos);
  return out;
}

std::vector<Text> splitText(const Text& text, const Text& separator) {
  std::vector<Text> items;
  if (text.empty()) return items;
  if (separator.empty()) {
    items.push_back(text);
    return items;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t hit = findFrom(text, separator, pos, false);
    if (hit == Text::npos) {
      items.emplace_back(text, pos, Text::npos);
      return items;
    }
    items.emplace_back(text, pos, hit - pos);
    pos = hit + separator.size();
  }
  return items;
}

Text trimSpaces(const Text& text) {
  size_t b = 0, len = 0;
  while (b < text.size() && isSpaceAt(text, b, len)) b += len;
  // Walk forward to find the end of the last non-space character, so a trailing A1 byte of a
  // double-byte character is never mistaken for half a full-width space.
  size_t end = b, i = b;
  while (i < text.size()) {
    if (isSpaceAt(text, i, len)) {
      i += len;
      continue;
    }
    i += charBytesAt(text, i);
    end = i;
  }
  return text.substr(b, end - b);
}

Text removeSpaces(const Text& text) {
  Text out;
  out.reserve(text.size());
  size_t i = 0, len = 0;
  while (i < text.size()) {
    if (isSpaceAt(text, i, len)) {
      i += len;
      continue;
    }
    const size_t n = charBytesAt(text, i);
    out.append(text, i, n);
    i += n;
  }
  return out;
}

Text leftText(const Text& text, int n) {
  if (n <= 0) return Text();
  return text.substr(0, static_cast<size_t>(n));
}

Text rightText(const Text& text, int n) {
  if (n <= 0) return Text();
  if (static_cast<size_t>(n) >= text.size()) return text;
  return text.substr(text.size() - static_cast<size_t>(n));
}

Text midText(const Text& text, int start, int n) {
  if (start < 1) start = 1;
  size_t b = static_cast<size_t>(start - 1);
  if (b >= text.size() || n == 0) return Text();
  return n < 0 ? text.substr(b) : text.substr(b, static_cast<size_t>(n));
}

int textLength(const Text& text) {
  return static_cast<int>(text.size());
}

bool equalsIgnoreCase(const Text& a, const Text& b) {
  return a.size() == b.size() &&
         matchesAt(reinterpret_cast<const unsigned char*>(a.data()),
                   reinterpret_cast<const unsigned char*>(b.data()), a.size(), true);
}

namespace {
// The text with full-width digits, signs, point and space folded to ASCII (GBK A3 B0..B9 are
// the full-width digits, A3 AB '+', A3 AD '-', A3 AE '.', A3 C5/E5 'E'/'e', A1 A1 space).
std::string halfWidthPrefix(const Text& text) {
  std::string out;
  out.reserve(std::min<size_t>(text.size(), 64));
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) break;
    auto d = static_cast<unsigned char>(text[i + 1]);
    char mapped = 0;
    if (c == 0xA3 && d >= 0xB0 && d <= 0xB9)
      mapped = static_cast<char>('0' + (d - 0xB0));
    else if (c == 0xA3 && d == 0xAB)
      mapped = '+';
    else if (c == 0xA3 && d == 0xAD)
      mapped = '-';
    else if (c == 0xA3 && d == 0xAE)
      mapped = '.';
    else if (c == 0xA3 && d == 0xC5)
      mapped = 'E';
    else if (c == 0xA3 && d == 0xE5)
      mapped = 'e';
    else if (c == 0xA1 && d == 0xA1)
      mapped = ' ';
    if (!mapped) break;  // the number, if any, ended here
    out.push_back(mapped);
    i += 2;
  }
  return out;
}
}  // namespace

double textToNumber(const Text& text) {
  std::string s = halfWidthPrefix(text);
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  size_t b = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      i = j;
    }
  }
  // from_chars, not strtod: the decimal point must not follow the process locale (the GUI
  // toolkit adopts the user's locale at start-up).
  if (s[b] == '+') ++b;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data() + b, s.data() + i, v);
  if (ec != std::errc() || end != s.data() + i) return 0;
  return std::isfinite(v) ? v : 0;
}

std::int32_t textToInt(const Text& text) {
  double v = std::trunc(textToNumber(text));
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

Text numberToText(double value) {
  char buf[64];
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", value);
    if (std::strcmp(buf, "-0") == 0) return "0";
    return buf;
  }
  return formatGeneral(value, 13);
}

Text formatGeneral(double value, int precision) {
  // to_chars, not snprintf: a user's locale would turn the point into a comma.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general,
                               std::clamp(precision, 1, 40));
  return r.ec == std::errc() ? Text(buf, r.ptr) : Text();
}

Text intToText(std::int64_t value) {
  return std::to_string(value);
}

namespace {
bool isLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
int daysInMonth(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : d[m - 1];
}
// Days from 1899-12-30 (the OLE epoch) to y-m-d, proleptic Gregorian.
long daysFromEpoch(int y, int m, int d) {
  // Days from civil, Howard Hinnant's algorithm, relative to 1970-01-01.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long unixDays = era * 146097 + static_cast<long>(doe) - 719468;
  return unixDays + 25569;  // 1899-12-30 is 25569 days before 1970-01-01
}
bool readInt(const std::string& s, size_t& i, int minDigits, int maxDigits, int& out) {
  size_t b = i;
  out = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && static_cast<int>(i - b) < maxDigits) {
    out = out * 10 + (s[i] - '0');
    ++i;
  }
  return static_cast<int>(i - b) >= minDigits;
}
}  // namespace

double textToDateTime(const Text& text) {
  // Accepted: YYYY-MM-DD or YYYY/MM/DD (also YYYY年MM月DD日), optionally followed by a space or
  // "T" and HH:MM[:SS]; surrounding spaces are ignored.
  std::string s = trimSpaces(text);
  static const std::string kYear = "\xC4\xEA", kMonth = "\xD4\xC2", kDay = "\xC8\xD5";
  size_t i = 0;
  int y, mo, d, h = 0, mi = 0, se = 0;
  if (!readInt(s, i, 4, 4, y)) return kNotADate;
  char sep = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '/')) {
    sep = s[i++];
  } else if (s.compare(i, 2, kYear) == 0) {
    i += 2;
  } else {
    return kNotADate;
  }
  if (!readInt(s, i, 1, 2, mo)) return kNotADate;
  if (sep) {
    if (i >= s.size() || s[i] != sep) return kNotADate;
    ++i;
  } else if (s.compare(i, 2, kMonth) == 0) {
    i += 2;
  } else {
    return kNotADate;
  }
  if (!readInt(s, i, 1, 2, d)) return kNotADate;
  if (!sep && s.compare(i, 2, kDay) == 0) i += 2;
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || y < 100) return kNotADate;
  if (i < s.size()) {
    if (s[i] != ' ' && s[i] != 'T') return kNotADate;
    while (i < s.size() && (s[i] == ' ' || s[i] == 'T')) ++i;
    if (!readInt(s, i, 1, 2, h) || i >= s.size() || s[i] != ':') return kNotADate;
    ++i;
    if (!readInt(s, i, 1, 2, mi)) return kNotADate;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!readInt(s, i, 1, 2, se)) return kNotADate;
    }
    if (i != s.size() || h > 23 || mi > 59 || se > 59) return kNotADate;
  }
  double days = static_cast<double>(daysFromEpoch(y, mo, d));
  double frac = (h * 3600 + mi * 60 + se) / 86400.0;
  // OLE dates before the epoch keep the time as a positive fraction away from zero.
  return days >= 0 ? days + frac : days - frac;
}

}  // namespace rt
