// Stand-in until the code-page routines arrive from main; removed then.
#include <algorithm>

#include "platform/codepage/codepage.h"
#include "web/code_pages.h"

// The result goes UTF-8, then UTF-16, then GBK.
Text utf8ToGbk(const Bytes& data) {
  if (data.empty()) return Text();
  const std::u16string w =
      cp::utf8ToWide(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  Text t = cp::wideToGbk(w);
  // Cuts at the first zero byte; with none, find gives npos and the whole text stays.
  return t.substr(0, t.find('\0'));
}

Bytes gbkToUtf16(const Text& text, bool withoutTerminator) {
  if (text.empty()) return Bytes();
  // Only the part before the first zero byte is converted, so the optional terminator is the only
  // zero unit.
  const Text upToZero = text.substr(0, text.find('\0'));
  std::u16string w = cp::gbkToWide(upToZero);
  if (!withoutTerminator) w.push_back(0);
  // Low byte first: "A" with terminator gives 41 00 00 00.
  Bytes b(w.size() * 2);
  for (std::size_t i = 0; i < w.size(); ++i) {
    b[2 * i] = static_cast<std::uint8_t>(w[i] & 0xFF);
    b[2 * i + 1] = static_cast<std::uint8_t>(w[i] >> 8);
  }
  return b;
}

Text utf16ToGbk(const Bytes& data) {
  // Halving the size drops an odd last byte, and each unit is rebuilt from its little-endian pair.
  std::u16string w(data.size() / 2, 0);
  for (std::size_t i = 0; i < w.size(); ++i) {
    w[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  // With no zero unit, find returns end and nothing is cut.
  w.resize(std::find(w.begin(), w.end(), 0) - w.begin());
  return cp::wideToGbk(w);
}
