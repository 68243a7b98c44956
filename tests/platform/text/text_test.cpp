#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/comma_locale.h"

namespace {

// ---- find ------------------------------------------------------------------------------------

struct FindCase {
  const char* name;
  Text text, sought;
  int start;
  bool ignoreCase;
  int want;
};

class Find : public testing::TestWithParam<FindCase> {};

TEST_P(Find, GivesOneBasedPositionOrMinusOne) {
  const auto& c = GetParam();
  EXPECT_EQ(rt::findText(c.text, c.sought, c.start, c.ignoreCase), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Find,
    testing::Values(
        FindCase{"First", "abcabc", "bc", 1, false, 2},
        FindCase{"FromStart", "abcabc", "bc", 3, false, 5},
        FindCase{"StartOnMatch", "abcabc", "bc", 5, false, 5},
        FindCase{"Absent", "abc", "x", 1, false, -1},
        FindCase{"LongerThanRest", "abc", "bcd", 1, false, -1},
        FindCase{"StartZeroIsOne", "abc", "a", 0, false, 1},
        FindCase{"StartNegativeIsOne", "abc", "a", -5, false, 1},
        FindCase{"StartBeyondEnd", "abc", "c", 4, false, -1},
        FindCase{"EmptySoughtAtOne", "abc", "", 1, false, 1},
        FindCase{"EmptySoughtFromLaterStartStillOne", "abc", "", 3, false, 1},
        FindCase{"EmptySoughtBeyondEnd", "abc", "", 4, false, -1},
        FindCase{"EmptySoughtEmptyText", "", "", 1, false, -1},
        // 0x81 0x40 is one character: its second byte is no "@".
        FindCase{"NotAtSecondByte", "\x81\x40", "@", 1, false, -1},
        FindCase{"AfterDoubleByte", "\x81\x40@", "@", 1, false, 3},
        // D6 D0 D6 D0: "D0 D6" straddles two characters and is never a match.
        FindCase{"NoMatchAcrossCharacters", "\xD6\xD0\xD6\xD0", "\xD0\xD6", 1, false, -1},
        FindCase{"DoubleByteFound",
                 "a\xD6\xD0"
                 "b",
                 "\xD6\xD0", 1, false, 2},
        FindCase{"CaseSensitive", "ID id", "id", 1, false, 4},
        FindCase{"IgnoreCase", "ID id", "id", 1, true, 1},
        // Folding is for ASCII letters only: full-width A (A3 C1) and a (A3 E1) stay apart.
        FindCase{"IgnoreCaseAsciiOnly", "\xA3\xC1", "\xA3\xE1", 1, true, -1},
        // A lone lead byte at the end ends the search after its own candidate.
        FindCase{"LoneLeadByteAtEnd", "ab\x81", "\x81", 1, false, 3},
        FindCase{"LoneLeadByteNotSkippedPast", "ab\x81", "x", 1, false, -1},
        // A lead byte pairs only with a trail byte (40-7E, 80-FE); 80 and FF lead nothing.
        FindCase{"LoneLeadByteBeforeLineBreak", "a\x81\r\nb", "\r\n", 1, false, 3},
        FindCase{"LeadByteBeforeDel", "\x81\x7F", "\x7F", 1, false, 2},
        FindCase{"SingleByte80", "\x80@", "@", 1, false, 2},
        FindCase{"SingleByteFF", "\xFF@", "@", 1, false, 2}),
    [](const auto& info) { return info.param.name; });

// ---- replace ---------------------------------------------------------------------------------

TEST(ReplaceText, AllOccurrencesLeftToRightNotOverlapping) {
  EXPECT_EQ(rt::replaceText("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(rt::replaceText("aaa", "aa", "a"), "aa");
  EXPECT_EQ(rt::replaceText("x.y.z", ".", ""), "xyz");
  EXPECT_EQ(rt::replaceText("abc", "", "x"), "abc");
  EXPECT_EQ(rt::replaceText("", "a", "x"), "");
  EXPECT_EQ(rt::replaceText("AbAB", "ab", "-"), "AbAB");
  EXPECT_EQ(rt::replaceText("AbAB", "ab", "-", true), "--");
  // The "@" inside 0x81 0x40 is not replaced.
  EXPECT_EQ(rt::replaceText("\x81\x40@", "@", "#"), "\x81\x40#");
}

// ---- split -----------------------------------------------------------------------------------

struct SplitCase {
  const char* name;
  Text text, separator;
  std::vector<Text> want;
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, Items) {
  const auto& c = GetParam();
  EXPECT_EQ(rt::splitText(c.text, c.separator), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Split,
    testing::Values(SplitCase{"EmptyText", "", ";", {}},
                    SplitCase{"NoSeparator", "abc", ";", {"abc"}},
                    SplitCase{"Plain", "a;b;c", ";", {"a", "b", "c"}},
                    SplitCase{"EmptyBetween", "a;;b", ";", {"a", "", "b"}},
                    SplitCase{"LeadingSeparator", ";a", ";", {"", "a"}},
                    SplitCase{"TrailingSeparator", "a;", ";", {"a"}},
                    SplitCase{"OnlySeparator", ";", ";", {""}},
                    SplitCase{"TwoByteSeparator", "a; b; ", "; ", {"a", "b"}},
                    SplitCase{"EmptySeparator", "ab", "", {"ab"}},
                    // The ";" (0x3B) is never a second byte, but "@" is: 0x81 0x40.
                    SplitCase{"SecondByteIsNoSeparator", "\x81\x40@x", "@", {"\x81\x40", "x"}},
                    // A header line ending in a lone byte still ends there.
                    SplitCase{"LoneByteBeforeLineBreak",
                              "Set-Cookie: a=1\x81\r\nSet-Cookie: b=2",
                              "\r\n",
                              {"Set-Cookie: a=1\x81", "Set-Cookie: b=2"}}),
    [](const auto& info) { return info.param.name; });

// ---- spaces ----------------------------------------------------------------------------------

struct SpaceCase {
  const char* name;
  Text text, trimmed, removed;
};

class Spaces : public testing::TestWithParam<SpaceCase> {};

TEST_P(Spaces, TrimAndRemove) {
  const auto& c = GetParam();
  EXPECT_EQ(rt::trimSpaces(c.text), c.trimmed);
  EXPECT_EQ(rt::removeSpaces(c.text), c.removed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Spaces,
    testing::Values(SpaceCase{"Ascii", "  a b  ", "a b", "ab"},
                    SpaceCase{"FullWidth",
                              "\xA1\xA1 a\xA1\xA1"
                              "b \xA1\xA1",
                              "a\xA1\xA1"
                              "b",
                              "ab"},
                    SpaceCase{"TabsStay", "\ta \t", "\ta \t", "\ta\t"},
                    SpaceCase{"AllSpace", " \xA1\xA1 ", "", ""}, SpaceCase{"Empty", "", "", ""},
                    // B0 A1 then a lone A1: the last two bytes are no full-width space.
                    SpaceCase{"TrailByteA1ThenLoneA1", "\xB0\xA1\xA1", "\xB0\xA1\xA1",
                              "\xB0\xA1\xA1"},
                    // B0 A1, then A1 A1: one character and one full-width space.
                    SpaceCase{"TrailByteA1ThenSpace", "\xB0\xA1\xA1\xA1", "\xB0\xA1", "\xB0\xA1"},
                    // B0 A1, A1 78: the A1 A1 straddles two characters.
                    SpaceCase{"StraddlingA1A1", "\xB0\xA1\xA1x ", "\xB0\xA1\xA1x", "\xB0\xA1\xA1x"},
                    // 20 is no trail byte: A0 stands alone and the space is one.
                    SpaceCase{"LoneLeadByteBeforeSpace", " \xA0\x20 ", "\xA0", "\xA0"},
                    SpaceCase{"LoneLeadByteBeforeSpaceInside", "a\x81 b", "a\x81 b",
                              "a\x81"
                              "b"}),
    [](const auto& info) { return info.param.name; });

// ---- left / right / mid ----------------------------------------------------------------------

TEST(LeftRightMid, ClampToTheText) {
  EXPECT_EQ(rt::leftText("abc", 2), "ab");
  EXPECT_EQ(rt::leftText("abc", 0), "");
  EXPECT_EQ(rt::leftText("abc", -1), "");
  EXPECT_EQ(rt::leftText("abc", 99), "abc");
  EXPECT_EQ(rt::rightText("abc", 2), "bc");
  EXPECT_EQ(rt::rightText("abc", 0), "");
  EXPECT_EQ(rt::rightText("abc", -3), "");
  EXPECT_EQ(rt::rightText("abc", 99), "abc");
  EXPECT_EQ(rt::midText("abcde", 2, 2), "bc");
  EXPECT_EQ(rt::midText("abcde", 2), "bcde");
  EXPECT_EQ(rt::midText("abcde", 0, 2), "ab");
  EXPECT_EQ(rt::midText("abcde", -5, 1), "a");
  EXPECT_EQ(rt::midText("abcde", 4, 99), "de");
  EXPECT_EQ(rt::midText("abcde", 6, 1), "");
  EXPECT_EQ(rt::midText("abcde", 2, 0), "");
  EXPECT_EQ(rt::midText("", 1, 1), "");
}

// ---- numbers ---------------------------------------------------------------------------------

struct NumberCase {
  const char* name;
  Text text;
  double number;
  std::int32_t integer;
};

class TextToNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(TextToNumber, LeadingDecimalNumber) {
  const auto& c = GetParam();
  EXPECT_DOUBLE_EQ(rt::textToNumber(c.text), c.number);
  EXPECT_EQ(rt::textToInt(c.text), c.integer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextToNumber,
    testing::Values(
        NumberCase{"Integer", "15000", 15000, 15000},
        NumberCase{"TrailingText", "12.5abc", 12.5, 12},
        NumberCase{"LeadingSpaces", "  -3.75 x", -3.75, -3}, NumberCase{"PlusSign", "+7", 7, 7},
        NumberCase{"Fraction", ".5", 0.5, 0}, NumberCase{"PointOnly", ".", 0, 0},
        NumberCase{"SignOnly", "-", 0, 0}, NumberCase{"NoNumber", "abc12", 0, 0},
        NumberCase{"Empty", "", 0, 0}, NumberCase{"Exponent", "1.5e3x", 1500, 1500},
        NumberCase{"NegativeExponent", "25E-1", 2.5, 2},
        NumberCase{"ExponentWithoutDigits", "2e+", 2, 2}, NumberCase{"Hex", "0x1A", 0, 0},
        NumberCase{"Overflow", "1e999", 0, 0},
        NumberCase{"SaturatesHigh", "3000000000", 3e9, 2147483647},
        NumberCase{"SaturatesLow", "-3000000000", -3e9, -2147483647 - 1},
        // Full-width digits (A3 B0..B9), point (A3 AE) and minus (A3 AD) read as half-width.
        NumberCase{"FullWidthDigits", "\xA3\xB1\xA3\xB2\xA3\xAE\xA3\xB5", 12.5, 12},
        NumberCase{"FullWidthMinus", "\xA3\xAD\xA3\xB9", -9, -9},
        NumberCase{"FullWidthSpaceBefore", "\xA1\xA1\xA3\xB3", 3, 3},
        NumberCase{"MixedWidths",
                   "1\xA3\xB2"
                   "3",
                   123, 123},
        NumberCase{"ChineseAfter", "42\xCD\xF2", 42, 42},  // 42万: the number ends at 万
        NumberCase{"ChineseBefore",
                   "\xD4\xBC"
                   "5",
                   0, 0}),
    [](const auto& info) { return info.param.name; });

TEST(NumberToText, WholeNumbersPlainOthersByPercent13g) {
  EXPECT_EQ(rt::numberToText(15000), "15000");
  EXPECT_EQ(rt::numberToText(0), "0");
  EXPECT_EQ(rt::numberToText(-0.0), "0");
  EXPECT_EQ(rt::numberToText(-42), "-42");
  EXPECT_EQ(rt::numberToText(0.5), "0.5");
  EXPECT_EQ(rt::numberToText(0.1 + 0.2), "0.3");
  EXPECT_EQ(rt::numberToText(2.0 / 3), "0.6666666666667");
  EXPECT_EQ(rt::numberToText(123456.789012345678), "123456.7890123");
  EXPECT_EQ(rt::numberToText(1.5e-7), "1.5e-07");
  EXPECT_EQ(rt::numberToText(1e15), "1e+15");
  EXPECT_EQ(rt::intToText(-9000000000), "-9000000000");
}

// The same characters as printf's "%.<n>g" in the C locale (the test process has not adopted a
// user locale), exponent forms, infinities and NaN included.
TEST(FormatGeneral, WritesWhatPrintfWritesInTheCLocale) {
  const double values[] = {
      0,      -0.0,  0.5,   1.0 / 3, 1e20,     1e-5,      1e-4,        123456789012345678.0,
      1.5e-7, -2.75, 1e300, 5e-324,  HUGE_VAL, -HUGE_VAL, std::nan("")};
  for (int precision : {1, 13, 15, 17}) {
    for (double v : values) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*g", precision, v);
      EXPECT_EQ(rt::formatGeneral(v, precision), buf) << precision;
    }
  }
}

// The GUI toolkit adopts the user's locale; a comma as decimal point must not leak in.
TEST(NumberConversions, IgnoreTheProcessLocale) {
  double n;
  Text t;
  {
    testsupport::CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma available";
    n = rt::textToNumber("12.5");
    t = rt::numberToText(0.25);
  }
  EXPECT_DOUBLE_EQ(n, 12.5);
  EXPECT_EQ(t, "0.25");
}

// ---- dates -----------------------------------------------------------------------------------

struct DateCase {
  const char* name;
  Text text;
  double want;
};

class TextToDateTime : public testing::TestWithParam<DateCase> {};

TEST_P(TextToDateTime, OleDate) {
  const auto& c = GetParam();
  EXPECT_NEAR(rt::textToDateTime(c.text), c.want, 1e-9);
}

constexpr double kDay = 43306;  // 2018-07-25

INSTANTIATE_TEST_SUITE_P(
    Cases, TextToDateTime,
    testing::Values(
        DateCase{"Dashes", "2018-07-25", kDay}, DateCase{"SlashesShort", "2018/7/25", kDay},
        DateCase{"HoursMinutes", "2018/7/25 10:30", kDay + 10.5 / 24},
        DateCase{"Seconds", "2018/7/25 10:30:15", kDay + (10 * 3600 + 30 * 60 + 15) / 86400.0},
        DateCase{"IsoT", "2018-07-25T10:30", kDay + 10.5 / 24},
        DateCase{"SpacesAround", "  2018-07-25 ", kDay},
        DateCase{"ChineseForm",
                 "2018\xC4\xEA"
                 "7\xD4\xC2"
                 "25\xC8\xD5",
                 kDay},
        DateCase{"Epoch", "1899-12-30", 0},
        // Before the epoch the time still counts away from zero: 06:00 of day -1 is -1.25.
        DateCase{"BeforeEpochWithTime", "1899-12-29 06:00", -1.25},
        DateCase{"LeapDay", "2000-02-29", 36585}, DateCase{"LastDate", "9999-12-31", 2958465},
        // The not-a-date value is itself the first date.
        DateCase{"FirstDate", "0100-01-01", rt::kNotADate},
        DateCase{"NotADate", "hello", rt::kNotADate}, DateCase{"Empty", "", rt::kNotADate},
        DateCase{"NoLeapDay", "2018-02-29", rt::kNotADate},
        DateCase{"MonthThirteen", "2018-13-01", rt::kNotADate},
        DateCase{"MixedSeparators", "2018-07/25", rt::kNotADate},
        DateCase{"TrailingText", "2018-07-25x", rt::kNotADate},
        DateCase{"Hour24", "2018-07-25 24:00", rt::kNotADate},
        DateCase{"HourWithoutMinutes", "2018-07-25 10", rt::kNotADate},
        DateCase{"YearBefore100", "0099-12-31", rt::kNotADate},
        DateCase{"FiveDigitYear", "20180-1-1", rt::kNotADate}),
    [](const auto& info) { return info.param.name; });

TEST(EqualsIgnoreCase, AsciiLettersOnly) {
  EXPECT_TRUE(rt::equalsIgnoreCase("Content-Type", "content-type"));
  EXPECT_FALSE(rt::equalsIgnoreCase("abc", "abcd"));
  EXPECT_FALSE(rt::equalsIgnoreCase("[", "{"));  // 0x5B vs 0x7B differ by 0x20 but no letters
}

}  // namespace
