#include "app/list_sort.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/text.h"
#include "platform/win32/qt_bridge.h"
#include "tests/platform/gui/gui_fixture.h"

namespace {

using guitest::kList;
using guitest::kMain;

// A fresh list in the runtime tests' main window (columns "i", "名字", "获赞") and the sort
// state as at program start.
class ListSortTest : public guitest::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    ASSERT_TRUE(gui::loadWindow(kMain));
    sortWindowId = sortControlId = sortAscending = sortColumn = sortKind = arrowColumn = 0;
  }

  // One row per cell, captions 1, 2, ... in this order, the cell in `column`.
  static void fill(const std::vector<Text>& cells, int column = 1) {
    for (size_t i = 0; i < cells.size(); ++i) {
      int row = gui::listview::insertRow(kMain, kList, -1, rt::intToText(i + 1));
      gui::listview::setCellText(kMain, kList, row, column, cells[i]);
    }
  }
  static std::vector<Text> columnTexts(int column) {
    std::vector<Text> out;
    for (int r = 0; r < gui::listview::rowCount(kMain, kList); ++r)
      out.push_back(gui::listview::cellText(kMain, kList, r, column));
    return out;
  }
  static std::vector<int> headerImages() {
    std::vector<int> out;
    for (int c = 0; c < 3; ++c) out.push_back(gui::listview::headerImage(kMain, kList, c));
    return out;
  }
  static QTreeWidget* tree() {
    return static_cast<QTreeWidget*>(win32::widgetOf(gui::windowHandle(kMain, kList)));
  }
};

// ---- the four key kinds -------------------------------------------------------------------------

struct KindCase {
  const char* name;
  std::int32_t kind;
  std::vector<Text> cells;
  std::vector<Text> ascending;
  std::vector<Text> descending;
};

class SortKindTest : public ListSortTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SortKindTest, SortsAscendingThenDescending) {
  const KindCase& c = GetParam();
  fill(c.cells);
  sortListView(kMain, kList, 1, c.kind);
  EXPECT_EQ(sortAscending, 1);
  EXPECT_EQ(sortKind, c.kind >= 1 && c.kind <= 4 ? c.kind : 1);
  EXPECT_EQ(columnTexts(1), c.ascending);
  sortListView(kMain, kList, 1, c.kind);
  EXPECT_EQ(sortAscending, 0);
  EXPECT_EQ(columnTexts(1), c.descending);
  // The captions travelled with their rows.
  for (int r = 0; r < static_cast<int>(c.cells.size()); ++r) {
    int arrival = rt::textToInt(gui::listview::cellText(kMain, kList, r, 0));
    EXPECT_EQ(c.cells[arrival - 1], gui::listview::cellText(kMain, kList, r, 1));
  }
}

const Text kFullWidth12 = "\xA3\xB1\xA3\xB2";  // "１２"

INSTANTIATE_TEST_SUITE_P(
    Kinds, SortKindTest,
    ::testing::Values(
        KindCase{"TextLikes", 1, {"10", "9", "100"}, {"10", "100", "9"}, {"9", "100", "10"}},
        KindCase{"IntegerLikes", 3, {"10", "9", "100"}, {"9", "10", "100"}, {"100", "10", "9"}},
        // Equal keys compare as 0: the list view keeps their order in both directions.
        KindCase{"IntegerEqualKeys",
                 3,
                 {"5", "05", "5.0", "12.9", "12.5"},
                 {"5", "05", "5.0", "12.9", "12.5"},
                 {"12.9", "12.5", "5", "05", "5.0"}},
        KindCase{"IntegerNoNumberIsZero",
                 3,
                 {"abc", "2", "", "-3"},
                 {"-3", "abc", "", "2"},
                 {"2", "abc", "", "-3"}},
        KindCase{"IntegerFullWidthDigits",
                 3,
                 {"13", kFullWidth12, "11"},
                 {"11", kFullWidth12, "13"},
                 {"13", kFullWidth12, "11"}},
        KindCase{"IntegerBeyond32Bits",
                 3,
                 {"4000000000", "3000000000", "-2000000000", "2000000000", "5"},
                 {"-2000000000", "5", "2000000000", "3000000000", "4000000000"},
                 {"4000000000", "3000000000", "2000000000", "5", "-2000000000"}},
        KindCase{"DecimalFourPlaces",
                 4,
                 {"1.5", "1.25", "1.3", "x"},
                 {"x", "1.25", "1.3", "1.5"},
                 {"1.5", "1.3", "1.25", "x"}},
        KindCase{
            "DateTime",
            2,
            {"2024-01-02 10:00", "1899-12-29 06:00", "not a date", "1899-12-29", "2024-01-02"},
            {"not a date", "1899-12-29", "1899-12-29 06:00", "2024-01-02", "2024-01-02 10:00"},
            {"2024-01-02 10:00", "2024-01-02", "1899-12-29 06:00", "1899-12-29", "not a date"}},
        KindCase{"KindZeroIsText", 0, {"10", "9", "100"}, {"10", "100", "9"}, {"9", "100", "10"}},
        KindCase{"KindFiveIsText", 5, {"10", "9", "100"}, {"10", "100", "9"}, {"9", "100", "10"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- date-times -----------------------------------------------------------------------------

TEST(CompareDateTimes, LinearisesDaysBeforeTheEpochAndClamps) {
  struct Case {
    double x, y;
    int expected;
  } cases[] = {
      {-1.25, -1.0, 1},  // 1899-12-29 06:00 after 1899-12-29 00:00
      {-2.5, -1.0, -1},  // 1899-12-28 12:00 before 1899-12-29
      {-0.5, 0.5, 0},    // 1899-12-30 12:00 either way round the epoch
      {-1.25, -0.5, -1},
      {1.5, 1.25, 1},  // after the epoch nothing changes
      {2.0, 2.0, 0},
      {3e6, 2958465.0, 0},       // above 9999-12-31 counts as 9999-12-31
      {-1e7, rt::kNotADate, 0},  // below 0100-01-01 counts as 0100-01-01
      {rt::kNotADate, -657433.5, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compareDateTimes(c.x, c.y), c.expected) << c.x << " vs " << c.y;
}

// ---- header images ----------------------------------------------------------------------------

TEST_F(ListSortTest, HeaderImageAlternatesAndMovesAcrossColumns) {
  fill({"3", "1", "2"});
  gui::listview::setCellText(kMain, kList, 0, 2, "x");
  struct Step {
    int column;
    std::vector<int> images;
  } steps[] = {
      {2, {-1, -1, 1}},  // column 0 showed nothing: the new column takes image 1
      {2, {-1, -1, 0}},  // the same column again: swapped
      {1, {-1, 0, -1}},  // the old column showed 0: so does the new one; the old is cleared
      {1, {-1, 1, -1}}, {2, {-1, -1, 1}},
  };
  int flips = 0;
  for (const Step& s : steps) {
    sortListView(kMain, kList, s.column, 3);
    ++flips;
    EXPECT_EQ(headerImages(), s.images) << "after sorting column " << s.column;
    EXPECT_EQ(arrowColumn, s.column);
    EXPECT_EQ(sortAscending, flips % 2);  // the image alternates on its own, not by direction
  }
  EXPECT_EQ(gui::getProperty(kMain, kList, gui::kHeaderImageList).toBytes(),
            Bytes(kSortArrowImageList.begin(), kSortArrowImageList.end()));
  // The list view read the image list: the sorted column's header shows an icon.
  EXPECT_FALSE(tree()->headerItem()->icon(2).isNull());
  EXPECT_TRUE(tree()->headerItem()->icon(1).isNull());
}

TEST_F(ListSortTest, FirstSortOfColumnZeroTakesImageZero) {
  fill({"b", "a"}, 0);
  sortListView(kMain, kList, 0, 1);
  EXPECT_EQ(headerImages(), (std::vector<int>{0, -1, -1}));
  EXPECT_EQ(columnTexts(0), (std::vector<Text>{"a", "b"}));
}

TEST(SortArrowImageList, TwoHollowTrianglesUpAndDown) {
  const auto& b = kSortArrowImageList;
  ASSERT_GT(b.size(), 12u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 12),
            (Bytes{'M', 'I', 'T', 'L', 0, 0, 0, 0xFF, 8, 0, 7, 0}));
  QImage strip = QImage::fromData(b.data() + 12, static_cast<int>(b.size() - 12), "PNG");
  ASSERT_FALSE(strip.isNull());
  ASSERT_EQ(strip.size(), QSize(16, 7));
  const char* up[] = {"...GW...", "...GW...", "..G..W..", "..G..W..",
                      ".G....W.", ".G....W.", "GGGGGGGW"};
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 16; ++x) {
      char want = x < 8 ? up[y][x] : up[6 - y][x - 8];  // image 1 is image 0 upside down
      QRgb p = strip.pixel(x, y);
      QRgb expected = want == 'G'   ? qRgba(127, 127, 127, 255)
                      : want == 'W' ? qRgba(255, 255, 255, 255)
                                    : 0;
      if (want == '.')
        EXPECT_EQ(qAlpha(p), 0) << x << "," << y;
      else
        EXPECT_EQ(p, expected) << x << "," << y;
    }
  }
}

// ---- empty lists, widths, threads -------------------------------------------------------------

TEST_F(ListSortTest, EmptyListFlipsTheDirectionKeepsImagesAndStillFitsWidths) {
  gui::listview::setHeaderImage(kMain, kList, 1, 0);
  arrowColumn = 1;
  for (int c = 0; c < 3; ++c) tree()->setColumnWidth(c, 3);
  sortListView(kMain, kList, 2, 3, true);
  EXPECT_EQ(sortAscending, 1);
  EXPECT_EQ(sortColumn, 2);
  sortListView(kMain, kList, 2, 3);
  EXPECT_EQ(sortAscending, 0);
  EXPECT_EQ(headerImages(), (std::vector<int>{-1, 0, -1}));
  EXPECT_EQ(arrowColumn, 1);
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(tree()->columnWidth(c), tree()->header()->sectionSizeHint(c)) << "column " << c;
}

TEST_F(ListSortTest, AutosizeFitsTheWidestCell) {
  fill({"1", "2"});
  gui::listview::setCellText(kMain, kList, 1, 1, guitest::gbk("一个很长很长很长的昵称文字"));
  sortListView(kMain, kList, 2, 3);  // no autosize
  EXPECT_EQ(tree()->columnWidth(1), 50);
  sortListView(kMain, kList, 2, 3, true);
  EXPECT_GE(tree()->columnWidth(1), tree()->header()->sectionSizeHint(1));
  EXPECT_GT(tree()->columnWidth(1), 100);
}

TEST_F(ListSortTest, SortsFromAWorkerThread) {
  // The comments list's case: likes as integers, fitted, from a next-video worker.
  fill({"10", "9", "100", "25"}, 2);
  std::atomic<bool> done = false;
  std::thread worker([&] {
    sortListView(kMain, kList, 2, 3, true);
    sortListView(kMain, kList, 2, 3, true);
    done = true;
  });
  EXPECT_TRUE(guitest::pumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(columnTexts(2), (std::vector<Text>{"100", "25", "10", "9"}));
  EXPECT_EQ(columnTexts(0), (std::vector<Text>{"3", "4", "1", "2"}));
  EXPECT_EQ(headerImages(), (std::vector<int>{-1, -1, 0}));
}

// A sort on the UI thread while a worker's sort of another column is under way: each sort is
// whole, with its own column, kind and direction, so the list ends sorted by the column whose
// header shows the arrow.
TEST_F(ListSortTest, SortsFromTwoThreadsStayWhole) {
  for (int i = 0; i < 300; ++i) {
    int row = gui::listview::insertRow(kMain, kList, -1, rt::intToText(i + 1));
    gui::listview::setCellText(kMain, kList, row, 1, rt::intToText((i * 7919) % 1000));
    gui::listview::setCellText(kMain, kList, row, 2, rt::intToText((i * 104729) % 997));
  }
  std::atomic<bool> done = false;
  std::thread worker([&] {
    sortListView(kMain, kList, 1, kSortInteger);
    done = true;
  });
  // The worker's sort has begun: it wrote the header images.
  ASSERT_TRUE(guitest::pumpUntil(
      [] { return !gui::getProperty(kMain, kList, gui::kHeaderImageList).toBytes().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  sortListView(kMain, kList, 2, kSortText);
  EXPECT_TRUE(guitest::pumpUntil([&] { return done.load(); }));
  worker.join();

  EXPECT_EQ(arrowColumn, sortColumn);
  EXPECT_EQ(gui::listview::headerImage(kMain, kList, 3 - sortColumn), -1);
  std::vector<Text> keys = columnTexts(sortColumn);
  auto before = [](const Text& a, const Text& b) {
    return sortKind == kSortText ? lstrcmpA(a.c_str(), b.c_str()) < 0
                                 : rt::textToInt(a) < rt::textToInt(b);
  };
  if (sortAscending == 1) {
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), before));
  } else {
    EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend(), before));
  }
}

TEST_F(ListSortTest, AWorkersSortOfAListThatHasGoneOnlyFlipsTheDirection) {
  fill({"10", "9"});
  gui::destroyWindow(kMain, guitest::kMainUnit);
  ASSERT_TRUE(guitest::pumpUntil([] { return !gui::isWindowLoaded(kMain, guitest::kMainUnit); }));
  std::atomic<bool> done = false;
  std::thread worker([&] {
    sortListView(kMain, kList, 2, kSortInteger, true);
    done = true;
  });
  EXPECT_TRUE(guitest::pumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(sortAscending, 1);
  EXPECT_EQ(sortColumn, 2);
  EXPECT_EQ(arrowColumn, 0);
}

TEST_F(ListSortTest, StaleRowValuesFindNoKeys) {
  // After a sort its keys are gone; a later sort through the same callback without fresh row
  // values (or rows added meanwhile) finds no keys and leaves the order alone, never reading
  // freed texts.
  fill({"10", "9", "100"});
  sortListView(kMain, kList, 1, 3);
  gui::listview::insertRow(kMain, kList, -1, "4");
  gui::listview::setRowValue(kMain, kList, 3, -1);
  EXPECT_EQ(SendMessageA(gui::windowHandle(kMain, kList), LVM_SORTITEMS, 0,
                         reinterpret_cast<LPARAM>(&sortCompareThunk)),
            TRUE);
  EXPECT_EQ(columnTexts(1), (std::vector<Text>{"9", "10", "100", ""}));
}

}  // namespace
