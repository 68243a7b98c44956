/*
 * Tests mergeCookies, which joins a new and an old semicolon-separated cookie list, returns the
 * result and writes it into both caller variables. It also tests the smaller helpers cookieName,
 * cookieListHasName, dedupeSeparatedList and indexOfText. The cases fix the merge order, how
 * deleted values, spaces, empty items and GBK byte pairs are handled, and a 75000-item merge.
 */
#include "web/cookies.h"

#include <gtest/gtest.h>

namespace {

// One merge case: both inputs, plus what the call must return and leave in each variable.
struct MergeCase {
  const char* name;
  Text oldList, newList;
  Text merged;    // the result, also left in the old-list variable
  Text newAfter;  // the new-list variable afterwards
};

class MergeCookies : public testing::TestWithParam<MergeCase> {};

// Works on copies because mergeCookies writes both arguments. The new list can change too: in
// SpacesRemoved, msg=hello world comes back as msg=helloworld.
TEST_P(MergeCookies, RewritesBothVariables) {
  const auto& c = GetParam();
  Text oldList = c.oldList, newList = c.newList;
  EXPECT_EQ(mergeCookies(oldList, newList), c.merged);
  EXPECT_EQ(oldList, c.merged);
  EXPECT_EQ(newList, c.newAfter);
}

// First case traced: new b=3 goes first, old b=2 is hidden by that name, and old a=1 is appended,
// giving b=3; a=1. Old repeats keep only the first item of a name, while new repeats drop only
// whole equal items.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeCookies,
    testing::Values(
        MergeCase{"NewWinsOldAppended", "a=1; b=2", "b=3", "b=3; a=1", "b=3"},
        MergeCase{"DeletedDroppedAndHidesOld", "sid=abc; x=1", "sid=deleted", "x=1", "sid=deleted"},
        MergeCase{"FirstOldOfANameOnly", "x=1; x=2", "", "x=1", ""},
        MergeCase{"NewRepeatsDeduped", "", "a=1;a=1;a=2", "a=1; a=2", "a=1;a=1;a=2"},
        MergeCase{"NamesAreCaseSensitive", "A=1", "a=2", "a=2; A=1", "a=2"},
        MergeCase{"BothEmpty", "", "", "", ""},
        MergeCase{"TrailingSeparatorNoEmptyItem", "", "a=1;b=2;", "a=1; b=2", "a=1;b=2;"},
        MergeCase{"EmptyItemKeptOnce", "", "a=1;;b=2;;c=3", "a=1; ; b=2; c=3", "a=1;;b=2;;c=3"},
        // Spaces go everywhere, inside values too; full-width spaces (A1 A1) as well.
        MergeCase{"SpacesRemoved", " a = 1 ;\xA1\xA1 b=x y ", "msg=hello world",
                  "msg=helloworld; a=1; b=xy", "msg=helloworld"},
        // Deleted test is on the last eight bytes, case-sensitive, old items included.
        MergeCase{"DeletedOldItemDropped", "k=deleted; j=DELETED", "", "j=DELETED", ""},
        // B0 A1 then A1 78: the A1 A1 across two characters is no full-width space.
        MergeCase{"GbkTrailA1NotASpace", "v=\xB0\xA1\xA1x", "", "v=\xB0\xA1\xA1x", ""}),
    [](const auto& info) { return info.param.name; });

TEST(CookieName, TakesTextBeforeFirstEqualsTrimmed) {
  EXPECT_EQ(cookieName(" sid =a=b"), "sid");
  EXPECT_EQ(cookieName("flag"), "flag");
  EXPECT_EQ(cookieName("=v"), "");
  EXPECT_EQ(cookieName("\xA1\xA1n\xA1\xA1=v"), "n");
  EXPECT_EQ(cookieName(""), "");
}

TEST(CookieListHasName, ComparesNamesExactly) {
  EXPECT_FALSE(cookieListHasName({}, ""));
  EXPECT_TRUE(cookieListHasName({"a=1", " b =2"}, "b"));
  EXPECT_FALSE(cookieListHasName({"a=1", "b=2"}, "B"));
  EXPECT_FALSE(cookieListHasName({"ab=1"}, "a"));
  EXPECT_TRUE(cookieListHasName({"a=1", ""}, ""));
}

// Items are compared whole, so a=1 and a=2 both stay. In x,,y,, the later empty items repeat the
// first empty one and go.
TEST(DedupeSeparatedList, KeepsFirstOfEachWholeItem) {
  EXPECT_EQ(dedupeSeparatedList("a=1", "; "), "a=1");
  EXPECT_EQ(dedupeSeparatedList("", "; "), "");
  EXPECT_EQ(dedupeSeparatedList("a=1; a=2; a=1", "; "), "a=1; a=2");
  EXPECT_EQ(dedupeSeparatedList("x,,y,,", ","), "x,,y");
  EXPECT_EQ(dedupeSeparatedList(",x", ","), ",x");  // the empty first item stays
}

TEST(IndexOfText, FirstEqualItemOneBased) {
  EXPECT_EQ(indexOfText({}, "a"), -1);
  EXPECT_EQ(indexOfText({"x", "a", "a"}, "a"), 2);
  EXPECT_EQ(indexOfText({"x", "A"}, "a"), -1);
  EXPECT_EQ(indexOfText({"x", ""}, ""), 2);
}

// There are 50000 distinct n names and o0 to o24999 twice, of which only the first of each name
// stays. No name is shared, so nothing is hidden: 50000 + 25000 = 75000.
TEST(MergeCookies, ManyCookies) {
  Text oldList, newList;
  for (int i = 0; i < 50000; ++i) {
    newList += "n" + std::to_string(i) + "=v;";
    oldList += "o" + std::to_string(i % 25000) + "=v;";
  }
  const Text merged = mergeCookies(oldList, newList);
  EXPECT_EQ(rt::splitText(merged, "; ").size(), 75000u);
}

}  // namespace
