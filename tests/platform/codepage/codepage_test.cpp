#include "platform/codepage/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string toWide(UINT cp, const std::string& in, int len) {
  int n = MultiByteToWideChar(cp, 0, in.data(), len, nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (n) {
    EXPECT_EQ(n, MultiByteToWideChar(cp, 0, in.data(), len, out.data(), n));
  }
  return out;
}

std::string toMulti(UINT cp, const std::u16string& in, int len) {
  int n = WideCharToMultiByte(cp, 0, in.data(), len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  if (n) {
    EXPECT_EQ(n, WideCharToMultiByte(cp, 0, in.data(), len, out.data(), n, nullptr, nullptr));
  }
  return out;
}

struct DecodeCase {
  const char* name;
  UINT cp;
  std::string in;
  std::u16string want;
};
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, MatchesTheSystemConversion) {
  const auto& c = GetParam();
  EXPECT_EQ(toWide(c.cp, c.in, static_cast<int>(c.in.size())), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    testing::Values(
        DecodeCase{"GbkChinese", CP_GBK, "\xD6\xD0", u"\u4E2D"},
        DecodeCase{"GbkFullWidthSpace", CP_GBK, "a\xA1\xA1", u"a\u3000"},
        DecodeCase{"GbkEuro", CP_GBK, "\x80", u"\u20AC"},
        DecodeCase{"GbkLeadAtEnd", CP_GBK, "a\xD6", u"a\uFFFD"},
        DecodeCase{"GbkBadTrailReadAfresh", CP_GBK, std::string("\x81\x0A", 2), u"\uFFFD\n"},
        DecodeCase{"Utf8Chinese", CP_UTF8, "\xE4\xB8\xAD", u"\u4E2D"},
        DecodeCase{"Utf8NonBmp", CP_UTF8, "\xF0\x9F\x98\x80", u"\U0001F600"},
        DecodeCase{"Utf8ZeroByteKept", CP_UTF8, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        DecodeCase{"Utf8LoneContinuation", CP_UTF8, "a\x80z", u"a\uFFFDz"},
        DecodeCase{"Utf8Truncated", CP_UTF8, "\xE4\xB8", u"\uFFFD"},
        DecodeCase{"Utf8Overlong", CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD"},
        DecodeCase{"Utf8EncodedSurrogate", CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"Utf8AboveUnicode", CP_UTF8, "\xF5\x80", u"\uFFFD\uFFFD"}),
    [](const auto& info) { return info.param.name; });

TEST(Encode, GbkAndUtf8) {
  EXPECT_EQ(toMulti(CP_GBK, u"\u4E2Dab", 3),
            "\xD6\xD0"
            "ab");
  // Characters GBK cannot hold become the default character; a surrogate pair is one character.
  EXPECT_EQ(toMulti(CP_GBK, u"a\U0001F600\u05D0\u0E01b", 6), "a???b");
  EXPECT_EQ(toMulti(CP_UTF8, u"\u4E2D\U0001F600", 3), "\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(toMulti(CP_UTF8, u"\xD800x", 2), "\xEF\xBF\xBDx");
}

TEST(Encode, ReportsTheDefaultCharacter) {
  char out[8];
  BOOL used = 0;
  std::u16string in = u"a\u0E01";
  int n = WideCharToMultiByte(CP_GBK, 0, in.data(), 2, out, sizeof out, nullptr, &used);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "a?");
  EXPECT_TRUE(used);
}

TEST(Conversions, TerminatorAndBufferRules) {
  // -1 converts the terminator too.
  EXPECT_EQ(MultiByteToWideChar(CP_GBK, 0, "ab", -1, nullptr, 0), 3);
  std::u16string w = u"ab";
  EXPECT_EQ(WideCharToMultiByte(CP_GBK, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr), 3);
  // Too small an output buffer fails as a whole.
  char16_t small[1];
  EXPECT_EQ(MultiByteToWideChar(CP_GBK, 0, "ab", 2, small, 1), 0);
  // Empty input and unknown code pages fail.
  EXPECT_EQ(MultiByteToWideChar(CP_GBK, 0, "", 0, nullptr, 0), 0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "ab", 2, nullptr, 0), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xD6\xD0", 2, nullptr, 0), 1);
}

TEST(Conversions, EveryGbkCharacterRoundTrips) {
  int count = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      std::string g{static_cast<char>(lead), static_cast<char>(trail)};
      std::u16string w = cp::gbkToWide(g);
      if (w.size() != 1 || w[0] == 0xFFFD) continue;
      ++count;
      ASSERT_EQ(cp::wideToGbk(w), g) << std::hex << lead << " " << trail;
    }
  }
  EXPECT_GT(count, 21000);
}

TEST(Conversions, BytesKeptThroughGbkComeBackUnchanged) {
  // Every lead byte with every following byte, and each byte alone at the end.
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int next = 0; next <= 0xFF; ++next) {
      const std::string b{'/', static_cast<char>(lead), static_cast<char>(next), 'x'};
      ASSERT_EQ(cp::wideToGbkKeepingBytes(cp::gbkToWideKeepingBytes(b)), b)
          << std::hex << lead << " " << next;
    }
    const std::string alone{'a', static_cast<char>(lead)};
    ASSERT_EQ(cp::wideToGbkKeepingBytes(cp::gbkToWideKeepingBytes(alone)), alone)
        << std::hex << lead;
  }
  // Characters read as such; only what forms none is carried.
  EXPECT_EQ(cp::gbkToWideKeepingBytes("\xD6\xD0\xFF"), u"\u4E2D\xDCFF");
  // Other lone surrogates still have no GBK form.
  EXPECT_EQ(cp::wideToGbkKeepingBytes(u"\xDC7F\xD800x\xDD00"), "??x?");
}

// Kept bytes come back only where asked for: a lone surrogate from anywhere else (a "\uDC81"
// escape of a service answer) has no GBK form.
TEST(Conversions, LoneSurrogatesAreNoBytesOutsideTheHeaderRoundTrip) {
  EXPECT_EQ(cp::wideToGbk(u"a\xDC81\r\n\xDCFF"
                          u"b"),
            "a?\r\n?b");
  char out[8] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_GBK, 0, u"a\xDC81", 2, out, sizeof out, nullptr, nullptr), 2);
  EXPECT_EQ(std::string(out, 2), "a?");
  EXPECT_EQ(
      WideCharToMultiByte(CP_GBK, WC_KEEP_BYTES, u"a\xDC81", 2, out, sizeof out, nullptr, nullptr),
      2);
  EXPECT_EQ(std::string(out, 2), "a\x81");
}

// Header lines as a browser reads them: UTF-8 where a line is well-formed UTF-8, else code page
// 936 keeping the bytes; each line decides on its own.
TEST(Conversions, HeaderTextReadsUtf8LinesAsUtf8) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"Location: /media/\xE8\xA7\x86\xE9\xA2\x91\xE4\xB8\x80.mp4",
       u"Location: /media/\u89C6\u9891\u4E00.mp4"},
      // GBK for the same two characters is no UTF-8.
      {"Location: /\xCA\xD3\xC6\xB5", u"Location: /\u89C6\u9891"},
      // A written replacement character is UTF-8; an encoded surrogate is not.
      {"a\xEF\xBF\xBD", u"a\uFFFD"},
      {"a\xED\xB2\x81", u"a\u807F\xDC81"},
      {"x\xFF\r\nLocation: /\xE4\xB8\xAD\r\n\r\n", u"x\xDCFF\r\nLocation: /\u4E2D\r\n\r\n"},
      {"", u""},
  };
  for (const auto& [bytes, wide] : cases) {
    EXPECT_EQ(cp::headerTextToWide(bytes), wide) << bytes;
  }
}

TEST(Conversions, CesuSurrogatesOnlyWhenAllowed) {
  const std::string cesu = "\xED\xA0\xBD\xED\xB8\x80";  // U+1F600 as two encoded surrogates
  EXPECT_EQ(cp::utf8ToWide(cesu, true), u"\U0001F600");
  EXPECT_EQ(cp::utf8ToWide(cesu).size(), 6u);
}

}  // namespace
