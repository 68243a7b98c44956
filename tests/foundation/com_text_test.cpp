/*
 * Unit tests for the COM init counter and for two GBK-aware text cutters. textBetween returns the
 * text between a start marker and the end marker that follows it, and textBeforeMarker returns
 * everything before a marker. The table-driven cases fix the results for missing markers, start
 * positions, case folding and empty markers. They also cover the quote placeholder in markers and
 * double-byte characters whose trail byte could look like a marker.
 */
#include "foundation/com_text.h"

#include <gtest/gtest.h>

#include "platform/automation/automation.h"

namespace {

// Nested initializations stack: two calls raise the count by two, and each uninitialize takes one
// back, so the count ends where it began.
TEST(ComWrappers, KeepAPerThreadCount) {
  const int before = com::initCount();
  comInitialize();
  comInitialize();
  EXPECT_EQ(com::initCount(), before + 2);
  comUninitialize();
  comUninitialize();
  EXPECT_EQ(com::initCount(), before);
}

// "#引号" in GBK: stands for a double quote inside markers only.
#define QUOTE "#\xD2\xFD\xBA\xC5"

// One row of the table: startPos is the 1-based byte position where the search for the start
// marker begins, and want is the expected cut.
struct BetweenCase {
  const char* name;
  Text text, start, end;
  int startPos;
  bool ignoreCase;
  Text want;
};

class TextBetween : public testing::TestWithParam<BetweenCase> {};

TEST_P(TextBetween, CutsBetweenMarkers) {
  const auto& c = GetParam();
  EXPECT_EQ(textBetween(c.text, c.start, c.end, c.startPos, c.ignoreCase), c.want);
}

// Reading the rows: the end marker is looked for only after the start marker. So an earlier ']' is
// ignored, and 'aXa' with 'a' as both markers gives 'X'. Positions below 1 act as 1, while
// position 2 skips the '(' at byte 1 of '(a)(b)' and yields 'b'.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextBetween,
    testing::Values(
        BetweenCase{"Jsonp", "showData({...});", "(", ");", 1, false, "{...}"},
        BetweenCase{"NoStart", "abc", "(", ");", 1, false, ""},
        BetweenCase{"NoEndAfterStart", "x);(abc", "(", ");", 1, false, ""},
        BetweenCase{"EarlierEndIgnored", "x]y[z]", "[", "]", 1, false, "z"},
        BetweenCase{"Adjacent", "a[]b", "[", "]", 1, false, ""},
        BetweenCase{"SameMarker", "aXa", "a", "a", 1, false, "X"},
        BetweenCase{"QuotePlaceholder", "{\"id\":123,\"name\":\"x\"}", QUOTE "id" QUOTE ":", ",", 1,
                    false, "123"},
        BetweenCase{"QuotePlaceholderInEnd", "v=\"abc\";", "=" QUOTE, QUOTE, 1, false, "abc"},
        // In the searched text the placeholder is just bytes, not a quote.
        BetweenCase{"PlaceholderNotInText", QUOTE "a\"b\"", QUOTE, QUOTE, 1, false, "b"},
        BetweenCase{"StartAtVeryEnd", "abc(", "(", ")", 1, false, ""},
        BetweenCase{"StartBeyondEnd", "(a)", "(", ")", 4, false, ""},
        BetweenCase{"StartZero", "(a)(b)", "(", ")", 0, false, "a"},
        BetweenCase{"StartNegative", "(a)(b)", "(", ")", -5, false, "a"},
        BetweenCase{"StartSkipsFirst", "(a)(b)", "(", ")", 2, false, "b"},
        BetweenCase{"CaseSensitive", "id=5;", "ID=", ";", 1, false, ""},
        BetweenCase{"IgnoreCase", "id=5X;", "ID=", "x", 1, true, "5"},
        // "@" (0x40) is the second byte of 0x81 0x40, never a marker.
        BetweenCase{"NotAtSecondByte",
                    "\x81\x40"
                    "abc",
                    "@", "c", 1, false, ""},
        BetweenCase{"AfterDoubleByte", "\x81\x40@ab", "@", "b", 1, false, "a"},
        BetweenCase{"ChineseContent", "[\xD6\xD0\xCE\xC4]", "[", "]", 1, false, "\xD6\xD0\xCE\xC4"},
        BetweenCase{"EmptyEnd", "abc", "a", "", 1, false, ""},
        BetweenCase{"EmptyEndLaterStart", "xabc", "a", "", 1, false, ""},
        BetweenCase{"BothEmpty", "abc", "", "", 1, false, ""},
        BetweenCase{"EmptyStart", "ab;cd;", "", ";", 1, false, "ab"},
        // The empty start marker is found at the first byte whatever the start position.
        BetweenCase{"EmptyStartLaterPos", "ab;cd;", "", ";", 4, false, "ab"},
        BetweenCase{"EmptyText", "", "(", ")", 1, false, ""}),
    [](const auto& info) { return info.param.name; });

TEST(TextBeforeMarker, TextUpToFirstMarker) {
  EXPECT_EQ(textBeforeMarker("key=value=x", "="), "key");
  EXPECT_EQ(textBeforeMarker("key", "="), "");
  EXPECT_EQ(textBeforeMarker("=v", "="), "");
  // Position 3 skips the '=' at byte 2, yet the result still runs from the first byte, giving
  // 'a=b'.
  EXPECT_EQ(textBeforeMarker("a=b=c", "=", 3), "a=b");
  EXPECT_EQ(textBeforeMarker("aXbx", "x"), "aXb");
  EXPECT_EQ(textBeforeMarker("aXbx", "x", 1, true), "a");
  EXPECT_EQ(textBeforeMarker("\x81\x40@", "@"), "\x81\x40");
}

}  // namespace
