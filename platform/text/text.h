#pragma once
// The runtime's text type and its text and value commands.
//
// Text is a byte string of GBK (code page 936) bytes; positions count bytes from 1. A lead byte
// (0x81-0xFE) followed by a trail byte (0x40-0x7E, 0x80-0xFE) is one double-byte character:
// searches never start a match at its second byte. Any other byte stands alone, so a stray
// lead byte never swallows a line break or an ASCII character after it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using Text = std::string;
using Bytes = std::vector<std::uint8_t>;

namespace rt {

// The bytes of the character at byte offset i (i < text.size()): 2 or 1, as said above. Every
// routine that walks GBK text steps with this.
inline std::size_t charBytesAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x81 || lead > 0xFE || i + 1 >= text.size()) return 1;
  const auto trail = static_cast<unsigned char>(text[i + 1]);
  return (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) ? 2 : 1;
}

// 1-based position of `sought` in `text` at or after `start` (below 1 counts as 1), or -1.
// An empty `sought` is found at 1 when at least one byte is searched. `ignoreCase` folds the
// ASCII letters only.
int findText(const Text& text, const Text& sought, int start = 1, bool ignoreCase = false);

// Every occurrence of `from` replaced by `to`, scanning left to right, matches not overlapping.
// An empty `from` changes nothing.
Text replaceText(const Text& text, const Text& from, const Text& to, bool ignoreCase = false);

// Items between exact occurrences of `separator`. The empty text gives no items; two
// separators in a row give an empty item; a trailing separator gives no empty last item.
// An empty separator gives the whole text as one item.
std::vector<Text> splitText(const Text& text, const Text& separator);

// ASCII spaces and full-width spaces (A1 A1) removed at both ends / everywhere.
Text trimSpaces(const Text& text);
Text removeSpaces(const Text& text);

// Left or right n bytes: empty for n <= 0, the whole text for n beyond the length.
Text leftText(const Text& text, int n);
Text rightText(const Text& text, int n);
// n bytes from 1-based `start` (below 1 counts as 1); n < 0 means up to the end.
Text midText(const Text& text, int start, int n = -1);
int textLength(const Text& text);

// Byte equality with the ASCII letters' case ignored.
bool equalsIgnoreCase(const Text& a, const Text& b);

// Value conversions.
// The leading decimal number (sign, digits, fraction, exponent) after leading spaces;
// full-width digits, sign and point read as their half-width forms; 0 when there is none.
double textToNumber(const Text& text);
// The integer part of textToNumber, saturated to the 32-bit range.
std::int32_t textToInt(const Text& text);
// Whole numbers without a fraction, other doubles by "%.13g"; infinities and NaN as "inf"...
Text numberToText(double value);
// `value` as printf's "%.<precision>g" writes it in the C locale (1e+20, 1e-05, inf, nan), with a
// decimal point whatever locale the process or thread has adopted.
Text formatGeneral(double value, int precision);
Text intToText(std::int64_t value);
// An OLE date-time (days since 1899-12-30, time as the fraction) read from the text;
// kNotADate when the text is not a date.
inline constexpr double kNotADate = -657434.0;
double textToDateTime(const Text& text);

inline Text toText(const Bytes& bytes) {
  return Text(bytes.begin(), bytes.end());
}
inline Bytes toBytes(const Text& text) {
  return Bytes(text.begin(), text.end());
}

}  // namespace rt
