#pragma once
// MultiByteToWideChar / WideCharToMultiByte for the code pages 936 (GBK) and 65001 (UTF-8).
//
// As the system functions: a source length of -1 means a zero-terminated source whose
// terminator is converted too; an output size of 0 asks for the needed size; the result is the
// number of units or bytes written (or needed), 0 on failure (unknown code page, output too
// small, bad arguments). Malformed UTF-8 becomes U+FFFD; a character GBK cannot hold becomes
// the default character "?", except that a lone low surrogate U+DC80-U+DCFF becomes the byte
// 0x80-0xFF it carries (see cp::gbkToWideKeepingBytes).

#include <cstdint>
#include <string>
#include <string_view>

using UINT = unsigned int;
using DWORD = std::uint32_t;
using BOOL = int;
using WCHAR = char16_t;
using LPCCH = const char*;
using LPSTR = char*;
using LPCWCH = const WCHAR*;
using LPWSTR = WCHAR*;

inline constexpr UINT CP_ACP = 0;  // the system's ANSI code page: 936 here
inline constexpr UINT CP_GBK = 936;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD WC_COMPOSITECHECK = 0x200;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
// This stand-in's own flag, for header texts only: the bytes their reading kept come back.
inline constexpr DWORD WC_KEEP_BYTES = 0x80000000;

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH src, int srcBytes, LPWSTR dst,
                        int dstUnits);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH src, int srcUnits, LPSTR dst,
                        int dstBytes, LPCCH defaultChar, BOOL* usedDefaultChar);

namespace cp {
// Whole-string helpers on top of the two functions (no terminators involved).
std::u16string gbkToWide(std::string_view gbk);
// As gbkToWide, but each byte that forms no GBK character becomes U+DC00 plus the byte (a lone
// surrogate, which no text holds), so wideToGbkKeepingBytes gives the very same bytes back.
std::u16string gbkToWideKeepingBytes(std::string_view bytes);
// HTTP header text as a browser reads it: each line that is well-formed UTF-8 read as UTF-8,
// any other line in code page 936 keeping its bytes (gbkToWideKeepingBytes). Only the header
// round trip converts back with the kept bytes: wideToGbkKeepingBytes, WC_KEEP_BYTES.
std::u16string headerTextToWide(std::string_view bytes);
// A lone surrogate, like any character GBK lacks, becomes "?".
std::string wideToGbk(std::u16string_view wide);
std::string wideToGbkKeepingBytes(std::u16string_view wide);
// With allowSurrogates, encoded surrogates (CESU-8, as script engines give them) are kept.
std::u16string utf8ToWide(std::string_view utf8, bool allowSurrogates = false);
// UTF-8 out; unpaired surrogates become U+FFFD.
std::string wideToUtf8(std::u16string_view wide);
}  // namespace cp
