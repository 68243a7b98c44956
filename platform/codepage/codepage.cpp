/*
 * Converts text between GBK (code page 936) and UTF-16, and between UTF-8 and UTF-16, behind the
 * two Win32-style entry points and the cp whole-string helpers. The GBK tables are filled once
 * from iconv on first use; after that, each lookup is an array read. Each decoder and encoder
 * writes into a Sink, which either only counts or fills a buffer, so the same routine gives both
 * the needed size and the output. The cp helpers run a conversion twice, once to count and once
 * into a string of exactly that size. Header text is decoded line by line, and bytes that cannot
 * be read are kept as lone low surrogates so that the keep-bytes encoder can give them back.
 */
#include "platform/codepage/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';

// GBK <-> UTF-16 tables, filled once from iconv's CP936. Lookups then cost one array read,
// which keeps whole-body conversions fast.
struct GbkTables {
  // Indexed by lead << 8 | trail; 0 where the pair is not a character.
  std::vector<char16_t> toWide = std::vector<char16_t>(65536, 0);
  // Indexed by the UTF-16 unit; 0 where GBK has no character (ASCII maps to itself).
  std::vector<std::uint16_t> toGbk = std::vector<std::uint16_t>(65536, 0);
  char16_t single80 = 0;  // the one single byte above 0x7F (the euro sign)
};

// call_once makes the fill safe when several threads convert at once. If CP936 cannot be opened,
// the lambda returns with every table still zero. ASCII still passes both ways, because the coders
// handle it before any lookup, but other characters are lost or become the default character.
const GbkTables& tables() {
  static GbkTables t;
  static std::once_flag once;
  std::call_once(once, [] {
    iconv_t cd = iconv_open("UTF-16LE", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    auto convert = [&](const unsigned char* in, size_t len) -> char16_t {
      char inBuf[2];
      std::memcpy(inBuf, in, len);
      unsigned char outBuf[8];
      char* ip = inBuf;
      char* op = reinterpret_cast<char*>(outBuf);
      size_t il = len, ol = sizeof outBuf;
      // Resets iconv's state before each conversion, so a failed earlier input cannot affect the
      // next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return 0;
      if (sizeof outBuf - ol != 2) return 0;  // only BMP characters
      return static_cast<char16_t>(outBuf[0] | outBuf[1] << 8);
    };
    for (int c = 0; c < 0x80; ++c) t.toGbk[c] = static_cast<std::uint16_t>(c);
    const unsigned char e = 0x80;
    t.single80 = convert(&e, 1);
    if (t.single80 != 0) t.toGbk[t.single80] = 0x80;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        const unsigned char pair[2] = {static_cast<unsigned char>(lead),
                                       static_cast<unsigned char>(trail)};
        char16_t w = convert(pair, 2);
        if (w == 0) continue;
        const int code = lead << 8 | trail;
        t.toWide[code] = w;
        // Lead and trail bytes run in ascending order, so when several GBK codes decode to the
        // same unit, the encoder uses the lowest of those codes.
        if (t.toGbk[w] == 0) t.toGbk[w] = static_cast<std::uint16_t>(code);
      }
    }
    iconv_close(cd);
  });
  return t;
}

// Output sink that counts when there is no buffer and fails when the buffer is too small.
template <typename Unit>
struct Sink {
  // When dst is null, put only counts and never overflows. When dst is set, n stops at cap, and
  // overflow tells the coders to stop.
  Unit* dst;
  int cap;
  int n = 0;
  bool overflow = false;
  void put(Unit u) {
    if (dst) {
      if (n >= cap) {
        overflow = true;
        return;
      }
      dst[n] = u;
    }
    ++n;
  }
};

// A byte kept as a lone low surrogate (keepBytes), else the replacement character.
constexpr char16_t kKeptByteBase = 0xDC00;
// Only bytes 0x80-0xFF are ever kept, because ASCII always decodes. For example, byte 0xFF is kept
// as U+DCFF.
bool isKeptByte(char16_t u) {
  return u >= 0xDC80 && u <= 0xDCFF;
}

void decodeGbk(const unsigned char* s, size_t len, Sink<char16_t>& out, bool keepBytes = false) {
  const GbkTables& t = tables();
  size_t i = 0;
  while (i < len && !out.overflow) {
    unsigned char b = s[i];
    // Example: in 0x81 0x20, the trail byte is below 0x40, so toWide[0x8120] is 0. The 0x81
    // becomes lost, and 0x20 is then decoded as a space.
    const char16_t lost = keepBytes ? static_cast<char16_t>(kKeptByteBase | b) : kReplacement;
    if (b < 0x80) {
      out.put(b);
      ++i;
    } else if (b == 0x80) {
      out.put(t.single80 ? t.single80 : lost);
      ++i;
    } else if (b == 0xFF || i + 1 >= len) {
      out.put(lost);
      ++i;
    } else {
      char16_t w = t.toWide[b << 8 | s[i + 1]];
      if (w) {
        out.put(w);
        i += 2;
      } else {
        // Not a character: the lead byte alone is lost, the next byte is read afresh.
        out.put(lost);
        ++i;
      }
    }
  }
}

// One code point of UTF-8 at s[i..len); returns the units consumed and the code point, or a
// replacement for the longest invalid prefix (at least one byte).
size_t decodeUtf8One(const unsigned char* s, size_t i, size_t len, char32_t& cp,
                     bool allowSurrogates) {
  unsigned char b = s[i];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  int need;
  char32_t c;
  // lo and hi bound only the first continuation byte. E0 needs at least A0 and F0 at least 90,
  // which rejects overlong forms. F4 allows at most 8F, which keeps code points at or below
  // U+10FFFF. ED allows at most 9F, which rejects encoded surrogates unless allowSurrogates is
  // set.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED && !allowSurrogates) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    c = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    cp = kReplacement;
    return 1;
  }
  size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= len) {
      cp = kReplacement;
      return j - i;
    }
    unsigned char cb = s[j];
    if (cb < lo || cb > hi) {
      cp = kReplacement;
      // The bad byte is not consumed. For example, E4 41 returns 1, so 0x41 is read afresh as 'A'.
      return j - i;
    }
    lo = 0x80;
    hi = 0xBF;
    c = c << 6 | (cb & 0x3F);
  }
  cp = c;
  return j - i;
}

void decodeUtf8(const unsigned char* s, size_t len, Sink<char16_t>& out, bool allowSurrogates) {
  size_t i = 0;
  while (i < len && !out.overflow) {
    // Runs of ASCII dominate service answers.
    while (i < len && s[i] < 0x80) {
      out.put(s[i++]);
      if (out.overflow) return;
    }
    if (i >= len) break;
    char32_t cp;
    i += decodeUtf8One(s, i, len, cp, allowSurrogates);
    // Example: U+1F600 minus 0x10000 is 0xF600. Shifting right by 10 gives 0x3D, which yields
    // D83D, and the low ten bits 0x200 yield DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.put(static_cast<char16_t>(cp));
    }
  }
}

// Well-formed UTF-8: no invalid sequence and no encoded surrogate. A replacement character
// is fine when it was written as one.
bool wellFormedUtf8(const unsigned char* s, size_t len) {
  size_t i = 0;
  while (i < len) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const size_t n = decodeUtf8One(s, i, len, cp, false);
    // Decoding gives U+FFFD both for an error and for a literal EF BF BD. The byte check tells the
    // two apart.
    if (cp == kReplacement && !(n == 3 && s[i] == 0xEF && s[i + 1] == 0xBF && s[i + 2] == 0xBD))
      return false;
    i += n;
  }
  return true;
}

bool isHigh(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

void encodeGbk(const char16_t* s, size_t len, Sink<char>& out, char def, bool& usedDefault,
               bool keepBytes = false) {
  const GbkTables& t = tables();
  for (size_t i = 0; i < len && !out.overflow; ++i) {
    char16_t w = s[i];
    std::uint16_t g = w < 0x80 ? w : t.toGbk[w];
    // A kept-byte unit has no toGbk entry, so this test must come before the default-character
    // branch.
    if (keepBytes && isKeptByte(w)) {
      // Unpaired here: a high surrogate before it would have taken it along.
      out.put(static_cast<char>(w & 0xFF));
    } else if (w != 0 && g == 0) {
      // A surrogate pair is one character: one default character for both units.
      if (isHigh(w) && i + 1 < len && isLow(s[i + 1])) ++i;
      out.put(def);
      usedDefault = true;
    } else if (g < 0x100) {
      // U+0000 lands here as byte 0 because of the w != 0 test. That lets the terminator of a -1
      // source survive.
      out.put(static_cast<char>(g));
    } else {
      out.put(static_cast<char>(g >> 8));
      out.put(static_cast<char>(g & 0xFF));
    }
  }
}

void encodeUtf8(const char16_t* s, size_t len, Sink<char>& out) {
  for (size_t i = 0; i < len && !out.overflow; ++i) {
    char32_t c = s[i];
    if (c < 0x80) {
      out.put(static_cast<char>(c));
      continue;
    }
    if (isHigh(s[i]) && i + 1 < len && isLow(s[i + 1])) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (isHigh(s[i]) || isLow(s[i])) {
      c = kReplacement;
    }
    // The lead byte carries the length marker, and the continuation bytes follow. The last six
    // bits are written after the branches for every non-ASCII character.
    if (c < 0x800) {
      out.put(static_cast<char>(0xC0 | c >> 6));
    } else if (c < 0x10000) {
      out.put(static_cast<char>(0xE0 | c >> 12));
      out.put(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    } else {
      out.put(static_cast<char>(0xF0 | c >> 18));
      out.put(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.put(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    }
    out.put(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

UINT resolve(UINT codePage) {
  // CP_ACP is treated as 936.
  return codePage == CP_ACP ? CP_GBK : codePage;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD /*flags*/, LPCCH src, int srcBytes, LPWSTR dst,
                        int dstUnits) {
  codePage = resolve(codePage);
  // Flags are ignored here. A dstUnits of 0 selects counting mode, in which dst may be null.
  if (!src || srcBytes == 0 || srcBytes < -1 || dstUnits < 0 || (dstUnits > 0 && !dst)) return 0;
  if (codePage != CP_GBK && codePage != CP_UTF8) return 0;
  // With -1 the terminator is part of the input, so the count includes a zero unit.
  size_t len = srcBytes == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcBytes);
  Sink<char16_t> out{dstUnits ? dst : nullptr, dstUnits};
  auto s = reinterpret_cast<const unsigned char*>(src);
  if (codePage == CP_GBK) {
    decodeGbk(s, len, out);
  } else {
    decodeUtf8(s, len, out, false);
  }
  // On overflow the result is 0, but the units already written stay in dst.
  return out.overflow ? 0 : out.n;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH src, int srcUnits, LPSTR dst,
                        int dstBytes, LPCCH defaultChar, BOOL* usedDefaultChar) {
  codePage = resolve(codePage);
  if (!src || srcUnits == 0 || srcUnits < -1 || dstBytes < 0 || (dstBytes > 0 && !dst)) return 0;
  if (codePage != CP_GBK && codePage != CP_UTF8) return 0;
  // UTF-8 has no default character, so setting either pointer makes the call fail.
  if (codePage == CP_UTF8 && (defaultChar || usedDefaultChar)) return 0;
  size_t len = 0;
  if (srcUnits == -1) {
    while (src[len]) ++len;
    ++len;
  } else {
    len = static_cast<size_t>(srcUnits);
  }
  Sink<char> out{dstBytes ? dst : nullptr, dstBytes};
  if (codePage == CP_GBK) {
    bool used = false;
    encodeGbk(src, len, out, defaultChar ? *defaultChar : kDefaultChar, used,
              (flags & WC_KEEP_BYTES) != 0);
    if (usedDefaultChar) *usedDefaultChar = used;
  } else {
    encodeUtf8(src, len, out);
  }
  return out.overflow ? 0 : out.n;
}

namespace cp {

namespace {
template <typename Out, typename Fn>
Out convertWhole(size_t inLen, Fn fn) {
  // Empty input returns at once, without building the tables.
  if (inLen == 0) return Out();
  Sink<typename Out::value_type> count{nullptr, 0};
  // The first pass only counts. The second pass is given exactly that many units, and the same
  // input gives the same count, so it fills the string without overflowing.
  fn(count);
  Out out(static_cast<size_t>(count.n), typename Out::value_type{});
  Sink<typename Out::value_type> sink{out.data(), count.n};
  fn(sink);
  return out;
}
}  // namespace

std::u16string gbkToWide(std::string_view gbk) {
  auto s = reinterpret_cast<const unsigned char*>(gbk.data());
  return convertWhole<std::u16string>(gbk.size(),
                                      [&](Sink<char16_t>& o) { decodeGbk(s, gbk.size(), o); });
}

std::u16string gbkToWideKeepingBytes(std::string_view bytes) {
  auto s = reinterpret_cast<const unsigned char*>(bytes.data());
  return convertWhole<std::u16string>(
      bytes.size(), [&](Sink<char16_t>& o) { decodeGbk(s, bytes.size(), o, true); });
}

std::string wideToGbk(std::u16string_view wide) {
  bool used = false;
  return convertWhole<std::string>(wide.size(), [&](Sink<char>& o) {
    encodeGbk(wide.data(), wide.size(), o, kDefaultChar, used);
  });
}

std::string wideToGbkKeepingBytes(std::u16string_view wide) {
  bool used = false;
  return convertWhole<std::string>(wide.size(), [&](Sink<char>& o) {
    encodeGbk(wide.data(), wide.size(), o, kDefaultChar, used, true);
  });
}

// Lines are split on '\n' only, so a '\r' stays with its line. Each line is judged on its own,
// which means a UTF-8 line and a GBK line in one header both decode. A trailing '\n' leaves an
// empty last line, so the result ends with u'\n'. An empty input gives an empty result.
std::u16string headerTextToWide(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (size_t start = 0;;) {
    const size_t end = std::min(bytes.find('\n', start), bytes.size());
    const std::string_view line = bytes.substr(start, end - start);
    const bool utf8 =
        wellFormedUtf8(reinterpret_cast<const unsigned char*>(line.data()), line.size());
    // A line of pure ASCII is well-formed UTF-8, so it takes the UTF-8 path.
    out += utf8 ? utf8ToWide(line) : gbkToWideKeepingBytes(line);
    if (end == bytes.size()) return out;
    out += u'\n';
    start = end + 1;
  }
}

// allowSurrogates only widens the range after ED. Each encoded surrogate then comes out as one
// unpaired unit.
std::u16string utf8ToWide(std::string_view utf8, bool allowSurrogates) {
  auto s = reinterpret_cast<const unsigned char*>(utf8.data());
  return convertWhole<std::u16string>(
      utf8.size(), [&](Sink<char16_t>& o) { decodeUtf8(s, utf8.size(), o, allowSurrogates); });
}

std::string wideToUtf8(std::u16string_view wide) {
  return convertWhole<std::string>(wide.size(),
                                   [&](Sink<char>& o) { encodeUtf8(wide.data(), wide.size(), o); });
}

}  // namespace cp
