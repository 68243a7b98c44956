/*
 * Tests the byte stream object created by program id through the automation helpers. Bytes written
 * in binary mode are read back as GBK text after rewinding, switching to text mode and naming a
 * charset; members set out of that order are refused.
 */
#include "platform/adostream/adostream.h"

#include <gtest/gtest.h>

#include "platform/automation/automation.h"

namespace {

// Writes in binary mode (Type 1) with Mode 3, rewinds, then switches to text mode (Type 2) and
// names the charset before reading. Type changes only at position 0, so the rewind must come
// first. The optional flag reports whether the charset name was accepted.
Text decodeThrough(const Bytes& bytes, const Text& charset, bool* charsetTaken = nullptr) {
  com::ObjectRef s = rt::createObject("Adodb.Stream");
  rt::put(s, "Type", 1);
  rt::put(s, "Mode", 3);
  rt::call(s, "Open");
  rt::call(s, "Write", {bytes});
  rt::put(s, "Position", 0);
  rt::put(s, "Type", 2);
  const bool taken = rt::put(s, "Charset", charset);
  if (charsetTaken) *charsetTaken = taken;
  Text out = rt::callText(s, "ReadText");
  rt::call(s, "Close");
  return out;
}

TEST(AdoStream, DecodesTheWholeContentFromTheNamedCharset) {
  // The leading three bytes are dropped as a byte order mark, so only the decoded text remains.
  const std::pair<Bytes, Text> utf8 = {{0xEF, 0xBB, 0xBF, 0xE4, 0xB8, 0xAD, 'a'},
                                       "\xD6\xD0"
                                       "a"};
  EXPECT_EQ(decodeThrough(utf8.first, "utf-8"), utf8.second);
  EXPECT_EQ(decodeThrough({0xA4, 0xA4, 'b'}, "Big5"),
            "\xD6\xD0"
            "b");
  EXPECT_EQ(decodeThrough({0xD6, 0xD0}, "GBK"), "\xD6\xD0");
  // GB2312 reads as its superset: a GBK-only character and the middle dot survive.
  for (const Text name : {"GB2312", "gb2312", "Gb2312"}) {
    EXPECT_EQ(decodeThrough({0x81, 0x40, 0xD6, 0xD0, 0xA1, 0xA4}, name), "\x81\x40\xD6\xD0\xA1\xA4")
        << name;
  }
  // A cut-off sequence becomes a replacement mark (no GBK form: "?") and the rest survives.
  EXPECT_EQ(decodeThrough({'x', 0xE4, 0xB8}, "utf-8"), "x?");
  bool taken = true;
  // An unknown charset name is refused; the text that is read is not checked here.
  decodeThrough({'x'}, "no-such-set", &taken);
  EXPECT_FALSE(taken);
}

// Position cannot be set before Open, and text cannot be read while the stream is in binary mode.
TEST(AdoStream, MembersOutOfOrderFail) {
  com::ObjectRef s = rt::createObject("Adodb.Stream");
  EXPECT_FALSE(rt::put(s, "Position", 0)) << "not open";
  rt::call(s, "Open");
  rt::call(s, "Write", {Bytes{'a', 'b'}});
  EXPECT_FALSE(rt::put(s, "Type", 2)) << "type changes only at position 0";
  EXPECT_EQ(rt::callText(s, "ReadText"), "") << "binary streams have no text";
  rt::put(s, "Position", 0);
  EXPECT_TRUE(rt::put(s, "Type", 2));
  EXPECT_TRUE(rt::put(s, "Charset", "utf-8"));
  EXPECT_EQ(rt::callText(s, "ReadText"), "ab");
}

}  // namespace
