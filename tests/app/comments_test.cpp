// The comments: the record of a video's comment pages, the comments stage of a run, the list
// and its sort by likes, and the comments button; against the demo service.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/comments.h"
#include "app/globals.h"
#include "app/list_sort.h"
#include "app/main_window.h"
#include "app/pipeline.h"
#include "app/requests.h"
#include "app/window_ids.h"
#include "foundation/script_json.h"
#include "platform/gui/gui.h"
#include "tests/app/demo.h"

namespace {

using demo::gbk;
using demo::utf8;

const std::string kThreePages = "6581234567890123401";  // 20, 20, 5 comments
const std::string kNoComments = "6581234567890123402";
const std::string kSeven = "6581234567890123403";
const std::string kThree = "6581234567890123404";     // likes 100, 10, 9
const std::string kTwoPages = "6581234567890123405";  // 20, 12
const std::string kThousand = "6589999999999999001";  // 50 pages of 20

class CommentsTest : public demo::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    closeCommentsWindow();
    sortWindowId = sortControlId = sortAscending = sortColumn = sortKind = arrowColumn = 0;
    std::lock_guard lock(sharedStateMutex);
    commentCount.clear();
    commentsText.clear();
    recordDoc->parse("{}");
  }
  void TearDown() override { closeCommentsWindow(); }

  static bool commentsOpen() {
    return gui::isWindowLoaded(commentswin::kWindow, commentswin::kOwnUnit);
  }
  static void closeCommentsWindow() {
    if (commentsOpen()) gui::destroyWindow(commentswin::kWindow, commentswin::kOwnUnit);
    ASSERT_TRUE(demo::pumpUntil([] { return !commentsOpen(); }));
  }
  static Text fetch(const std::string& id) {
    Text record;
    demo::runRequest([&] { record = fetchCommentsRecord(Text(id)); });
    return record;
  }
  // The page numbers of the comment requests logged, in order.
  static std::vector<std::string> pagesRequested(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& r : demo::log()) {
      if (r.target.find("act=getCommentList") == std::string::npos) continue;
      EXPECT_EQ(r.host, "info.quavimo.test");
      EXPECT_EQ(r.target.substr(0, r.target.find("&page=")),
                "/tools/douyin.php?act=getCommentList&aweme_id=" + id);
      out.push_back(r.target.substr(r.target.find("&page=") + 6));
    }
    return out;
  }
  static std::vector<std::string> column(int c) {
    std::vector<std::string> out;
    const int n = gui::listview::rowCount(commentswin::kWindow, commentswin::kList);
    for (int r = 0; r < n; ++r)
      out.push_back(utf8(gui::listview::cellText(commentswin::kWindow, commentswin::kList, r, c)));
    return out;
  }
  static std::vector<int> likes() {
    std::vector<int> out;
    for (const auto& s : column(5)) out.push_back(std::stoi(s));
    return out;
  }
  static int likesHeaderImage() {
    return gui::listview::headerImage(commentswin::kWindow, commentswin::kList, 5);
  }
  static int rowCount() {
    return gui::listview::rowCount(commentswin::kWindow, commentswin::kList);
  }
  // The list holds each comment of the current record once, in its own row, sorted by likes in
  // the direction of the last sort.
  static void expectExactlyTheRecordSorted() {
    ScriptJson doc;
    ASSERT_TRUE(doc.parse(sharedText(commentsText)));
    const int n = std::stoi(utf8(sharedText(commentCount)));
    const auto numbers = column(0);
    const auto ids = column(2);
    ASSERT_EQ(numbers.size(), static_cast<size_t>(n));
    std::set<int> seen;
    for (size_t r = 0; r < numbers.size(); ++r) {
      const int i = std::stoi(numbers[r]);
      seen.insert(i);
      EXPECT_EQ(ids[r], utf8(doc.getText(gbk("评论[") + std::to_string(i - 1) + gbk("].评论ID"))))
          << "row " << r;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(n));
    const std::vector<int> l = likes();
    if (sortAscending == 1) {
      EXPECT_TRUE(std::is_sorted(l.begin(), l.end()));
    } else {
      EXPECT_TRUE(std::is_sorted(l.rbegin(), l.rend()));
    }
  }
};

TEST_F(CommentsTest, ThreePagesMakeOneByteExactRecord) {
  const Text record = fetch(kThreePages);
  EXPECT_EQ(pagesRequested(kThreePages), (std::vector<std::string>{"1", "2", "3"}));
  const std::string text = utf8(record);
  // The head and the first four entries: quotes, backslashes and line breaks escaped, likes as
  // the number's JSON text.
  const std::string head =
      R"({"评论数":"45","作品ID":"6581234567890123401","评论":[)"
      R"({"用户ID":"80000000000","评论ID":"7000000000034010000","昵称":"小明同学","内容":"太好看了吧！","获赞":"100"},)"
      R"({"用户ID":"80000000001","评论ID":"7000000000034010001","昵称":"路人甲","内容":"这个\"滤镜\"是什么？求分享","获赞":"10"},)"
      R"({"用户ID":"80000000002","评论ID":"7000000000034010002","昵称":"听雨","内容":"路径是 C:\\Program Files\\视频 吗","获赞":"9"},)"
      R"({"用户ID":"80000000003","评论ID":"7000000000034010003","昵称":"不吃香菜","内容":"第一行\n第二行","获赞":"1234"},)";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - 4), "\"}]}");

  ScriptJson doc;
  ASSERT_TRUE(doc.parse(record));
  ASSERT_EQ(doc.memberCount(gbk("评论")), 45);
  // Pages in request order, comments in page order: the comment ids count up.
  for (int i = 0; i < 45; ++i) {
    EXPECT_EQ(utf8(doc.getText(gbk("评论[") + std::to_string(i) + gbk("].评论ID"))),
              std::to_string(7000000000034010000LL + i));
  }
  // The shared answer is the last page's.
  EXPECT_NE(utf8(lastResponseText).find("\"has_more\":0"), std::string::npos);
}

struct PagesCase {
  const char* name;
  std::string video;
  const char* rule;  // a failure rule of the service, or ""
  std::string count;
  std::vector<std::string> pages;
};

class CommentPages : public CommentsTest, public ::testing::WithParamInterface<PagesCase> {};

// The comments stage with the window open: the pages requested, the record, and one row for
// every comment collected.
TEST_P(CommentPages, StopsWhereItShould) {
  const PagesCase& c = GetParam();
  if (*c.rule) demo::addFailure(c.rule);
  onCommentsButton();
  currentAwemeId = Text(c.video);
  demo::runRequest(runCommentsStage);
  ScriptJson doc;
  doc.parse(sharedText(commentsText));
  EXPECT_EQ(pagesRequested(c.video), c.pages);
  EXPECT_EQ(utf8(doc.getText(gbk("评论数"))), c.count);
  EXPECT_EQ(utf8(doc.getText(gbk("作品ID"))), c.video);
  if (c.count == "0") {
    EXPECT_FALSE(doc.hasMember(gbk("评论")));
  } else {
    EXPECT_EQ(doc.memberCount(gbk("评论")), std::stoi(c.count));
  }
  EXPECT_EQ(column(0).size(), static_cast<size_t>(std::stoi(c.count)));
}

// One comment, as the service would send it.
#define ONE_COMMENT \
  R"([{\"cid\":\"1\",\"text\":\"x\",\"digg_count\":5,\"user\":{\"uid\":\"2\",\"nickname\":\"n\"}}])"

INSTANTIATE_TEST_SUITE_P(
    Cases, CommentPages,
    ::testing::Values(
        PagesCase{"NoComments", kNoComments, "", "0", {"1"}},
        PagesCase{"OnePage", kSeven, "", "7", {"1"}},
        PagesCase{"TwoPages", kTwoPages, "", "32", {"1", "2"}},
        // A failed page does not parse: it adds nothing and ends the loop, keeping what came.
        PagesCase{"SecondPageFails",
                  kThreePages,
                  R"({"target":"comments","mode":"status","match":"page=2"})",
                  "20",
                  {"1", "2"}},
        // "has_more" must be "1" exactly: the number 1 goes on, anything else stops.
        PagesCase{
            "HasMoreTrueStops",
            kTwoPages,
            R"({"target":"comments","mode":"body","body":"{\"has_more\":true,\"comments\":)" ONE_COMMENT
            R"(}"})",
            "1",
            {"1"}},
        PagesCase{"HasMoreMissingStops",
                  kTwoPages,
                  R"({"target":"comments","mode":"body","body":"{\"comments\":)" ONE_COMMENT
                  R"(}"})",
                  "1",
                  {"1"}},
        PagesCase{
            "HasMoreTextOneGoesOn",
            kTwoPages,
            R"({"target":"comments","mode":"body","match":"page=1","body":"{\"has_more\":\"1\",\"comments\":)" ONE_COMMENT
            R"(}"})",
            "13",
            {"1", "2"}},
        // A page that adds nothing ends the loop even when it announces more.
        PagesCase{
            "EmptyPageWithMoreStops",
            kThreePages,
            R"({"target":"comments","mode":"body","body":"{\"has_more\":\"1\",\"comments\":[]}"})",
            "0",
            {"1"}},
        PagesCase{"PageWithoutCommentsStops",
                  kThreePages,
                  R"({"target":"comments","mode":"body","body":"{\"has_more\":1}"})",
                  "0",
                  {"1"}},
        // A last page without comments, or with null for them, takes nothing off the total.
        PagesCase{
            "LastPageWithoutComments",
            kTwoPages,
            R"({"target":"comments","mode":"body","match":"page=2","body":"{\"has_more\":0}"})",
            "20",
            {"1", "2"}},
        PagesCase{
            "LastPageWithNullComments",
            kTwoPages,
            R"({"target":"comments","mode":"body","match":"page=2","body":"{\"has_more\":0,\"comments\":null}"})",
            "20",
            {"1", "2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A newer request stops the fetch at its next page: nothing more is requested or written.
TEST_F(CommentsTest, SupersededFetchStops) {
  // Page 2's answer is held for ten minutes, unless the test lets it go.
  demo::addFailure(R"({"target":"comments","mode":"hold","delay":600,"match":"page=2"})");
  Text record = "untouched";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(startRequest([&] { record = fetchCommentsRecord(Text(kThreePages)); }));
  ASSERT_TRUE(demo::pumpUntil([] { return demo::log().size() >= 2; }));
  ASSERT_TRUE(startRequest([] {}));
  ASSERT_TRUE(demo::pumpUntil([] { return runningRequests() == 0; }));
  // Far below the held answer's ten minutes: the runs take under a second, a few seconds at
  // most under the sanitizers.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
  demo::clearFailures();  // the held answer goes to a closed connection
  EXPECT_EQ(record, "");
  EXPECT_EQ(pagesRequested(kThreePages), (std::vector<std::string>{"1", "2"}));
  EXPECT_NE(utf8(lastResponseText).find("\"has_more\":1"), std::string::npos);  // page 1's
}

// The button opens the window with an empty list (nothing fetched yet); that fill flips the
// direction, so the first fetched list is sorted descending, the next ascending.
TEST_F(CommentsTest, RunsFillTheListAlternatingTheDirection) {
  onCommentsButton();
  ASSERT_TRUE(commentsOpen());
  EXPECT_EQ(gui::listview::rowCount(commentswin::kWindow, commentswin::kList), 0);
  EXPECT_EQ(sortAscending, 1);
  EXPECT_FALSE(
      gui::getProperty(mainwin::kWindow, mainwin::kCommentsButton, gui::kDisabled).toBool());
  EXPECT_TRUE(demo::log().empty());

  demo::pinFeed({kThreePages, kThree});
  onNextVideo();  // empties the list, shows the loading picture, starts the run
  EXPECT_TRUE(
      gui::getProperty(commentswin::kWindow, commentswin::kLoadingPicture, gui::kVisible).toBool());
  ASSERT_TRUE(demo::pumpUntil([] { return runningRequests() == 0; }));
  EXPECT_EQ(pagesRequested(kThreePages), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(utf8(sharedText(commentCount)), "45");
  std::vector<int> l = likes();
  ASSERT_EQ(l.size(), 45u);
  EXPECT_TRUE(std::is_sorted(l.rbegin(), l.rend()));
  EXPECT_EQ(l[0], 99999);
  EXPECT_EQ(likesHeaderImage(), 1);  // down
  // Each row keeps its arrival number with its own comment.
  const auto numbers = column(0);
  const auto ids = column(2);
  for (size_t r = 0; r < numbers.size(); ++r) {
    EXPECT_EQ(ids[r], std::to_string(7000000000034010000LL + std::stoi(numbers[r]) - 1));
  }
  EXPECT_EQ(utf8(label(mainwin::kHintLabel)), "点击这里查看资料   →键下一个,空格键暂停");
  EXPECT_FALSE(
      gui::getProperty(commentswin::kWindow, commentswin::kLoadingPicture, gui::kVisible).toBool());

  demo::clearLog();
  onNextVideo();
  ASSERT_TRUE(demo::pumpUntil([] { return runningRequests() == 0; }));
  EXPECT_EQ(pagesRequested(kThree), (std::vector<std::string>{"1"}));
  EXPECT_EQ(likes(), (std::vector<int>{9, 10, 100}));  // as texts "10" < "100" < "9"
  EXPECT_EQ(column(0), (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(likesHeaderImage(), 0);  // up
}

// The window closed and opened again while a run fills it with 1,000 comments: the button's
// fill supersedes the run's, which adds nothing more.
TEST_F(CommentsTest, ReopenedDuringALongFill) {
  onCommentsButton();
  currentAwemeId = Text(kThousand);
  ASSERT_TRUE(startRequest(runCommentsStage));
  ASSERT_TRUE(demo::pumpUntil([] { return rowCount() > 0 || runningRequests() == 0; }));
  onCommentsButton();
  ASSERT_TRUE(demo::pumpUntil([] { return !commentsOpen(); }));
  onCommentsButton();
  ASSERT_TRUE(demo::pumpUntil([] { return runningRequests() == 0; }));
  EXPECT_EQ(utf8(sharedText(commentCount)), "1000");
  expectExactlyTheRecordSorted();
  EXPECT_FALSE(
      gui::getProperty(mainwin::kWindow, mainwin::kCommentsButton, gui::kDisabled).toBool());
}

// "下个视频" during a fill: the emptied list gets nothing more of the old video, and the next
// video's run fills it with its own comments alone.
TEST_F(CommentsTest, NextVideoDuringALongFill) {
  onCommentsButton();
  currentAwemeId = Text(kThousand);
  demo::runRequest(runCommentsStage);
  demo::pinFeed({kThousand});
  auto lastRowComplete = [] {
    const int n = rowCount();
    return n > 0 && n < 1000 &&
           !gui::listview::cellText(commentswin::kWindow, commentswin::kList, n - 1, 5).empty();
  };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Shared with the run, which may outlive a round that fails.
    auto fillEnded = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(startRequest([fillEnded] {
      fillCommentList();
      *fillEnded = true;
    }));
    // Press next between two rows where that can be seen: a row complete, and one more turn of
    // the queue adds no row.
    for (int tries = 0; tries < 20; ++tries) {
      ASSERT_TRUE(demo::pumpUntil(lastRowComplete));
      const int rows = rowCount();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      gui::processPendingMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (rowCount() == rows) break;
    }
    onNextVideo();
    // The fill has ended; the next run is still far from its own fill (requests and window
    // calls ahead of it). The number of runs cannot tell this: the previous round's next run,
    // superseded before it took its turn, may still be waiting for it, and the runs' turns
    // come in no set order.
    ASSERT_TRUE(demo::pumpUntil([&fillEnded] { return fillEnded->load(); }));
    EXPECT_EQ(rowCount(), 0);
    EXPECT_TRUE(gui::getProperty(commentswin::kWindow, commentswin::kLoadingPicture, gui::kVisible)
                    .toBool());
  }
  demo::pinFeed({kThree});
  onNextVideo();
  ASSERT_TRUE(demo::pumpUntil([] { return runningRequests() == 0; }));
  EXPECT_EQ(utf8(sharedText(commentCount)), "3");
  expectExactlyTheRecordSorted();
}

// A run whose video has no comments still flips the direction and restores the window's state.
TEST_F(CommentsTest, VideoWithoutComments) {
  onCommentsButton();
  demo::pinFeed({kNoComments});
  demo::runRequest(loadNextVideo);
  EXPECT_EQ(pagesRequested(kNoComments), (std::vector<std::string>{"1"}));
  EXPECT_EQ(utf8(sharedText(commentCount)), "0");
  EXPECT_EQ(gui::listview::rowCount(commentswin::kWindow, commentswin::kList), 0);
  EXPECT_EQ(sortAscending, 0);
  EXPECT_FALSE(
      gui::getProperty(commentswin::kWindow, commentswin::kLoadingPicture, gui::kVisible).toBool());
}

// A run's fill whose window has gone adds no rows but still takes its turn of the direction.
TEST_F(CommentsTest, FillAfterTheWindowWentStillFlipsTheDirection) {
  const Text record = fetch(kThree);
  {
    std::lock_guard lock(sharedStateMutex);
    commentsText = record;
    recordDoc->parse(commentsText);
    commentCount = recordDoc->getText(gbk("评论数"));
  }
  ASSERT_FALSE(commentsOpen());
  demo::runRequest(fillCommentList);
  EXPECT_EQ(sortAscending, 1);
  demo::runRequest(fillCommentList);
  EXPECT_EQ(sortAscending, 0);
}

// A click while open posts the close; the next click reopens and refills without a request,
// from what recordDoc holds now (empty cells once a closed-window run replaced the record).
TEST_F(CommentsTest, ButtonClosesAndReopens) {
  onCommentsButton();
  demo::pinFeed({kThree, kSeven});
  demo::runRequest(loadNextVideo);
  ASSERT_EQ(likes().size(), 3u);

  onCommentsButton();
  EXPECT_TRUE(commentsOpen());  // posted
  ASSERT_TRUE(demo::pumpUntil([] { return !commentsOpen(); }));

  demo::clearLog();
  onCommentsButton();
  ASSERT_TRUE(commentsOpen());
  EXPECT_TRUE(demo::log().empty());
  EXPECT_EQ(column(5).size(), 3u);
  EXPECT_EQ(column(3).size(), 3u);
  EXPECT_NE(column(3)[0], "");

  // A run with the window closed leaves the count and replaces the record.
  onCommentsButton();
  ASSERT_TRUE(demo::pumpUntil([] { return !commentsOpen(); }));
  demo::runRequest(loadNextVideo);
  EXPECT_EQ(pagesRequested(kSeven), std::vector<std::string>{});
  onCommentsButton();
  auto numbers = column(0);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(column(3), (std::vector<std::string>{"", "", ""}));
}

}  // namespace
