// Docking of the comments window to the main window, and the author window; on the real
// windows of the program's templates (geometry needs an X display: Xvfb in the test script).

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTimer>
#include <string>
#include <vector>

#include "app/docking.h"
#include "app/globals.h"
#include "app/window_ids.h"
#include "platform/gui/gui.h"
#include "tests/app/demo.h"

namespace {

using demo::gbk;
using demo::utf8;

struct Rect {
  int left, top, width, height;
  bool operator==(const Rect&) const = default;
};

void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.left << "," << r.top << " " << r.width << "x" << r.height << ")";
}

// The main window for every case: right edge 1366, bottom edge 875.
constexpr Rect kMain{700, 100, 666, 775};

Rect rectOf(gui::WindowId window, gui::UnitId unit) {
  auto get = [&](int p) { return static_cast<int>(gui::getProperty(window, unit, p).toInt()); };
  return {get(gui::kLeft), get(gui::kTop), get(gui::kWidth), get(gui::kHeight)};
}

class DockingTest : public demo::AppTest {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
    AppTest::SetUp();
    closeComments();
    gui::moveWindow(mainwin::kWindow, mainwin::kOwnUnit, kMain.left, kMain.top, kMain.width,
                    kMain.height);
    // As after a notification at this place.
    mainLastLeft = kMain.left;
    mainLastTop = kMain.top;
  }
  void TearDown() override { closeComments(); }

  static bool commentsOpen() {
    return gui::isWindowLoaded(commentswin::kWindow, commentswin::kOwnUnit);
  }
  static void closeComments() {
    if (commentsOpen()) gui::destroyWindow(commentswin::kWindow, commentswin::kOwnUnit);
    ASSERT_TRUE(demo::pumpUntil([] { return !commentsOpen(); }));
  }
  static Rect comments() { return rectOf(commentswin::kWindow, commentswin::kOwnUnit); }
  static Rect mainRect() { return rectOf(mainwin::kWindow, mainwin::kOwnUnit); }
  static void moveComments(const Rect& r) {
    gui::moveWindow(commentswin::kWindow, commentswin::kOwnUnit, r.left, r.top, r.width, r.height);
  }
  // Opens the comments window and puts it at `r` without its handler seeing the move.
  static void placeComments(const Rect& r) {
    if (!commentsOpen()) {
      ASSERT_TRUE(gui::loadWindow(commentswin::kWindow));
    }
    gui::registerHandler("onCommentsWindowMoved", [] {});
    moveComments(r);
    gui::registerHandler("onCommentsWindowMoved", onCommentsWindowMoved);
    ASSERT_EQ(comments(), r);
  }
};

TEST_F(DockingTest, OpensFlushRightWithTopsAligned) {
  ASSERT_TRUE(gui::loadWindow(commentswin::kWindow));
  // Placed 20 pixels right; the notification of that move closes the gap.
  EXPECT_EQ(comments(), (Rect{1366, 100, 775, 775}));
}

struct DragCase {
  const char* name;
  Rect dragged;  // where the user leaves the comments window
  Rect expected;
};

class DockingDrag : public DockingTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DockingDrag, SnapsAndAligns) {
  const DragCase& c = GetParam();
  placeComments({0, 0, c.dragged.width, c.dragged.height});  // far from every edge
  moveComments(c.dragged);
  EXPECT_EQ(comments(), c.expected);
  EXPECT_EQ(mainRect(), kMain);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DockingDrag,
    ::testing::Values(
        // Right edge: gap 25, top 10 below M's (bottom distance 365): snap, tops aligned.
        DragCase{"RightSnapAlignsTop", {1391, 110, 775, 400}, {1366, 100, 775, 400}},
        DragCase{"Gap30DoesNotSnap", {1396, 300, 775, 400}, {1396, 300, 775, 400}},
        DragCase{"Gap29Snaps", {1395, 300, 775, 400}, {1366, 300, 775, 400}},
        // Top 15 off, bottom 5 off: the bottom aligns.
        DragCase{"NearerBottomAligns", {1376, 115, 775, 755}, {1366, 120, 775, 755}},
        // As tall as M, top 3 off: equal distances, the bottom test decides.
        DragCase{"EqualDistancesAlignBottom", {1370, 103, 775, 775}, {1366, 100, 775, 775}},
        DragCase{"LeftSnapAlignsTop", {88, 110, 600, 400}, {100, 100, 600, 400}},
        DragCase{"LeftGap30DoesNotSnap", {70, 110, 600, 400}, {70, 110, 600, 400}},
        DragCase{"BottomSnapAlignsLeft", {710, 895, 400, 300}, {700, 875, 400, 300}},
        DragCase{"BottomSnapAlignsRight", {961, 895, 400, 300}, {966, 875, 400, 300}},
        // Near the bottom-right corner: right edge, then bottom edge; no alignment.
        DragCase{"CornerDiagonal", {1380, 890, 775, 400}, {1366, 875, 775, 400}},
        // M's top edge has no rule.
        DragCase{"NearTopEdgeNothing", {750, -310, 775, 400}, {750, -310, 775, 400}},
        DragCase{"FarAwayNothing", {100, 950, 400, 300}, {100, 950, 400, 300}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CarryCase {
  const char* name;
  Rect comments;  // where the comments window sits when M moves
  int dx, dy;     // M's move
  bool follows;
};

class DockingCarry : public DockingTest, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(DockingCarry, FollowsTheMainWindowOnlyWhenDocked) {
  const CarryCase& c = GetParam();
  placeComments(c.comments);
  gui::moveWindow(mainwin::kWindow, mainwin::kOwnUnit, kMain.left + c.dx, kMain.top + c.dy);
  Rect expected = c.comments;
  if (c.follows) {
    expected.left += c.dx;
    expected.top += c.dy;
  }
  EXPECT_EQ(comments(), expected);
  EXPECT_EQ(mainDx, -c.dx);
  EXPECT_EQ(mainDy, -c.dy);
  EXPECT_EQ(mainLastLeft, kMain.left + c.dx);
  EXPECT_EQ(mainLastTop, kMain.top + c.dy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DockingCarry,
    ::testing::Values(CarryCase{"RightEdge", {1366, 300, 775, 400}, 100, 0, true},
                      CarryCase{"RightEdgeDiagonal", {1366, 300, 775, 400}, -100, 100, true},
                      CarryCase{"LeftEdge", {100, 500, 600, 400}, 0, -100, true},
                      CarryCase{"BottomEdge", {900, 875, 400, 300}, 100, 100, true},
                      CarryCase{"OnePixelOffRightStays", {1367, 300, 775, 400}, 100, 0, false},
                      CarryCase{"OnePixelOffBottomStays", {900, 876, 400, 300}, 0, 100, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With the comments window closed a move only records M's place.
TEST_F(DockingTest, MainMovedWithCommentsClosed) {
  gui::moveWindow(mainwin::kWindow, mainwin::kOwnUnit, 650, 130);
  EXPECT_EQ(mainDx, 50);
  EXPECT_EQ(mainDy, -30);
  EXPECT_EQ(mainLastLeft, 650);
  EXPECT_EQ(mainLastTop, 130);
  EXPECT_FALSE(commentsOpen());
}

// The first notification of a run compares with the place 0,0: docked only when W.left equals
// M.width (or W.top equals M.height, or W.right equals 0).
TEST_F(DockingTest, FirstNotificationWithZeroGlobals) {
  for (const auto& [w, follows] :
       {std::pair{Rect{666, 950, 400, 300}, true}, std::pair{Rect{667, 950, 400, 300}, false}}) {
    placeComments(w);
    mainLastLeft = mainLastTop = 0;
    gui::moveWindow(mainwin::kWindow, mainwin::kOwnUnit, 710, 100);
    const Rect expected = follows ? Rect{666 + 710, 950 + 100, 400, 300} : w;
    EXPECT_EQ(comments(), expected);
    EXPECT_EQ(mainLastLeft, 710);
    EXPECT_EQ(mainLastTop, 100);
    gui::moveWindow(mainwin::kWindow, mainwin::kOwnUnit, kMain.left, kMain.top);
  }
}

// As at the program's start: the globals at 0 and the main window freshly loaded. Its first
// placement is a position change of its own, so the first drag already carries the comments
// window.
TEST_F(DockingTest, FirstDragAfterStartCarriesTheCommentsWindow) {
  gui::destroyWindow(mainwin::kWindow, mainwin::kOwnUnit);
  ASSERT_TRUE(
      demo::pumpUntil([] { return !gui::isWindowLoaded(mainwin::kWindow, mainwin::kOwnUnit); }));
  mainDx = mainDy = mainLastLeft = mainLastTop = 0;
  ASSERT_TRUE(gui::loadWindow(mainwin::kWindow));
  const Rect start = mainRect();
  EXPECT_EQ(mainLastLeft, start.left);
  EXPECT_EQ(mainLastTop, start.top);
  ASSERT_TRUE(gui::loadWindow(commentswin::kWindow));
  const Rect docked = comments();
  ASSERT_EQ(docked.left, start.left + start.width);
  ASSERT_EQ(docked.top, start.top);
  gui::moveWindow(mainwin::kWindow, mainwin::kOwnUnit, start.left + 100, start.top + 50);
  EXPECT_EQ(comments(), (Rect{docked.left + 100, docked.top + 50, docked.width, docked.height}));
}

// ---- the author window ----------------------------------------------------------------------

// The record of pipeline_test's author, with its escaped quote and line break.
const char* kAuthorRecord =
    R"({"头像：":"https://img.quavimo.test/aweme/100x100/a.jpeg","高清头像：":"https://img.quavimo.test/aweme/1080x1080/a.jpeg",)"
    R"("级别：":"","生日：":"1990-01-01","住址：":"浙江 杭州","签名：":"写代码也写诗\n备份","学校：":"浙江大学",)"
    R"("作品数：":"45","喜欢数：":"9","抖音ID：":"cheng_zhou","关注：":"310","粉丝：":"8812",)"
    R"("获赞：":"\"10.2w\"","网名：":"程序员老周"})";

struct AuthorCase {
  const char* name;
  std::string record;
  std::vector<std::string> labels;  // 标签1 .. 标签10
};

class AuthorWindow : public demo::AppTest, public ::testing::WithParamInterface<AuthorCase> {};

std::string without(std::string text, const std::string& part) {
  return text.erase(text.find(part), part.size());
}

TEST_P(AuthorWindow, LabelsShowPrefixAndValue) {
  {
    std::lock_guard lock(sharedStateMutex);
    authorText = gbk(GetParam().record);
  }
  ASSERT_TRUE(gui::loadWindow(authorwin::kWindow));  // its created handler fills it
  const gui::UnitId ids[] = {authorwin::kLabel1, authorwin::kLabel2, authorwin::kLabel3,
                             authorwin::kLabel4, authorwin::kLabel5, authorwin::kLabel6,
                             authorwin::kLabel7, authorwin::kLabel8, authorwin::kLabel9,
                             authorwin::kLabel10};
  std::vector<std::string> shown;
  for (gui::UnitId id : ids)
    shown.push_back(utf8(gui::getProperty(authorwin::kWindow, id, gui::kCaption).toText()));
  EXPECT_EQ(shown, GetParam().labels);
  gui::destroyWindow(authorwin::kWindow, authorwin::kOwnUnit);
  ASSERT_TRUE(demo::pumpUntil(
      [] { return !gui::isWindowLoaded(authorwin::kWindow, authorwin::kOwnUnit); }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AuthorWindow,
    ::testing::Values(AuthorCase{"Full",
                                 kAuthorRecord,
                                 {"抖音ID:cheng_zhou", "生日:1990-01-01", "住址:浙江 杭州",
                                  R"(签名:写代码也写诗\n备份)", "学校:浙江大学", "作品数量:45",
                                  "喜欢数:9", "关注数:310", "粉丝:8812", R"(赞数:\"10.2w\")"}},
                      AuthorCase{"NothingFetched",
                                 "",
                                 {"抖音ID:", "生日:", "住址:", "签名:", "学校:", "作品数量:",
                                  "喜欢数:", "关注数:", "粉丝:", "赞数:"}},
                      // A missing key empties its own label and the one whose end marker it begins.
                      AuthorCase{"SchoolMissing",
                                 without(kAuthorRecord, R"("学校：":"浙江大学",)"),
                                 {"抖音ID:cheng_zhou", "生日:1990-01-01", "住址:浙江 杭州",
                                  "签名:", "学校:", "作品数量:45", "喜欢数:9", "关注数:310",
                                  "粉丝:8812", R"(赞数:\"10.2w\")"}}),
    [](const auto& info) { return std::string(info.param.name); });

class AuthorWindowTest : public demo::AppTest {};

// A click on the hint line opens the author window modally and returns once it has closed.
TEST_F(AuthorWindowTest, HintClickIsModal) {
  bool sawWindow = false;
  QTimer::singleShot(50, [&] {
    sawWindow = gui::isWindowLoaded(authorwin::kWindow, authorwin::kOwnUnit);
    gui::destroyWindow(authorwin::kWindow, authorwin::kOwnUnit);
  });
  onHintLabelClicked(5, 5, 1);
  EXPECT_TRUE(sawWindow);
  EXPECT_FALSE(gui::isWindowLoaded(authorwin::kWindow, authorwin::kOwnUnit));
}

}  // namespace
