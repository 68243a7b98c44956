#include "web/code_pages.h"

#include <gtest/gtest.h>

namespace {

Bytes b(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

TEST(Utf8ToGbk, ConvertsAndStopsAtZero) {
  EXPECT_EQ(utf8ToGbk(b({0xE4, 0xB8, 0xAD})), "\xD6\xD0");
  EXPECT_EQ(utf8ToGbk(b({0x61, 0x00, 0x62})), "a");
  EXPECT_EQ(utf8ToGbk(b({0x00, 0x62})), "");
  EXPECT_EQ(utf8ToGbk({}), "");
  EXPECT_EQ(utf8ToGbk(rt::toBytes("{\"k\":\"\xE4\xB8\xAD\xE6\x96\x87\"}")),
            "{\"k\":\"\xD6\xD0\xCE\xC4\"}");
}

TEST(Utf8ToGbk, UnrepresentableAndMalformedBecomeQuestionMarks) {
  // U+1F600 (an emoji) has no GBK form; a lone continuation byte is malformed (U+FFFD, which
  // GBK cannot hold either).
  EXPECT_EQ(utf8ToGbk(b({'a', 0xF0, 0x9F, 0x98, 0x80, 'b'})), "a?b");
  EXPECT_EQ(utf8ToGbk(b({'a', 0x80, 'b'})), "a?b");
  EXPECT_EQ(utf8ToGbk(b({'a', 0xE4, 0xB8})), "a?");  // cut off mid-character
}

TEST(GbkToUtf16, TerminatorUnlessAskedNot) {
  EXPECT_EQ(gbkToUtf16("ab"), b({0x61, 0, 0x62, 0, 0, 0}));
  EXPECT_EQ(gbkToUtf16("ab", true), b({0x61, 0, 0x62, 0}));
  EXPECT_EQ(gbkToUtf16("\xD6\xD0"), b({0x2D, 0x4E, 0, 0}));
  EXPECT_EQ(gbkToUtf16(""), Bytes());
  EXPECT_EQ(gbkToUtf16("", true), Bytes());
  // The text counts as zero-terminated: an inner zero byte ends it.
  EXPECT_EQ(gbkToUtf16(Text("a\0b", 3), true), b({0x61, 0}));
}

TEST(Utf16ToGbk, UpToFirstZeroUnitOddByteIgnored) {
  EXPECT_EQ(utf16ToGbk(b({0x61, 0, 0x62, 0, 0, 0})), "ab");
  EXPECT_EQ(utf16ToGbk(b({0x61, 0, 0x62, 0})), "ab");
  EXPECT_EQ(utf16ToGbk(b({0x61, 0, 0x62})), "a");
  EXPECT_EQ(utf16ToGbk(b({0x2D, 0x4E})), "\xD6\xD0");
  EXPECT_EQ(utf16ToGbk({}), "");
  EXPECT_EQ(utf16ToGbk(b({0x61})), "");
  EXPECT_EQ(utf16ToGbk(b({0, 0, 0x61, 0})), "");
}

TEST(CodePages, GbkRoundTripsThroughUtf16) {
  const Text t = "\xC4\xE3\xBA\xC3, world \xA3\xA1";  // 你好, world ！
  const Bytes wide = gbkToUtf16(t);
  EXPECT_EQ(utf16ToGbk(wide), t);
}

}  // namespace
