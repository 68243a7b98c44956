#include "web/code_pages.h"

#include <climits>
#include <cstring>
#include <string>

#include "platform/codepage/codepage.h"

namespace {

// The bytes up to, not including, the first zero byte.
Text upToZero(Text text) {
  const size_t zero = text.find('\0');
  if (zero != Text::npos) text.resize(zero);
  return text;
}

// UTF-16 units to GBK: one sizing call, one converting call.
Text wideToGbkText(const char16_t* units, int count, DWORD flags) {
  const int m = WideCharToMultiByte(CP_GBK, flags, units, count, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return Text();
  Text out(static_cast<size_t>(m), '\0');
  if (WideCharToMultiByte(CP_GBK, flags, units, count, out.data(), m, nullptr, nullptr) <= 0) {
    return Text();
  }
  return upToZero(std::move(out));
}

}  // namespace

Text utf8ToGbk(const Bytes& data) {
  // The system calls count in int: a body beyond that is refused as a whole.
  if (data.empty() || data.size() > static_cast<size_t>(INT_MAX)) return Text();
  const auto* src = reinterpret_cast<const char*>(data.data());
  const int len = static_cast<int>(data.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, src, len, nullptr, 0);
  if (n <= 0) return Text();
  std::u16string wide(static_cast<size_t>(n), u'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, src, len, wide.data(), n) <= 0) return Text();
  return wideToGbkText(wide.data(), n, 0);
}

Bytes gbkToUtf16(const Text& text, bool withoutTerminator) {
  if (text.empty()) return Bytes();
  // The text as a zero-terminated string: the terminator is converted too.
  const int n = MultiByteToWideChar(CP_GBK, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return Bytes();
  std::u16string wide(static_cast<size_t>(n), u'\0');
  if (MultiByteToWideChar(CP_GBK, 0, text.c_str(), -1, wide.data(), n) <= 0) return Bytes();
  Bytes out(static_cast<size_t>(n) * 2);
  for (size_t i = 0; i < wide.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(wide[i] & 0xFF);
    out[2 * i + 1] = static_cast<std::uint8_t>(wide[i] >> 8);
  }
  if (withoutTerminator) out.resize(out.size() - 2);
  return out;
}

Text utf16ToGbk(const Bytes& data) {
  const size_t w = data.size() / 2;
  if (w == 0 || w > static_cast<size_t>(INT_MAX)) return Text();
  std::u16string wide(w, u'\0');
  for (size_t i = 0; i < w; ++i) {
    wide[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  // The units come from the WinHTTP functions: the header bytes they kept come back as bytes.
  return wideToGbkText(wide.data(), static_cast<int>(w), WC_COMPOSITECHECK | WC_KEEP_BYTES);
}
