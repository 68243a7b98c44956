// The next-video pipeline against the demo service: record texts, the requests of a run, what
// the main window shows, the failure paths, and superseded runs.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/pipeline.h"
#include "app/requests.h"
#include "app/window_ids.h"
#include "platform/gui/gui.h"
#include "tests/app/demo.h"

namespace {

using demo::gbk;
using demo::utf8;

const std::string kVideo1 = "6581234567890123401";
const std::string kVideo2 = "6581234567890123402";
const std::string kQuoteVideo = "6589999999999999002";

class PipelineTest : public demo::AppTest {
 protected:
  // "METHOD host path-without-query" of every request logged.
  static std::vector<std::string> requestLines() {
    std::vector<std::string> out;
    for (const auto& r : demo::log()) {
      out.push_back(r.method + " " + r.host + " " + r.target.substr(0, r.target.find('?')));
    }
    return out;
  }
};

TEST_F(PipelineTest, RecordsOfOneVideoAreByteExact) {
  demo::pinFeed({kVideo2});
  Text id, shareUrl, info, author;
  demo::runRequest([&] {
    shareUrl = fetchFeedItem(id);
    info = fetchVideoInfo(id);
    author = fetchAuthorRecord(id);
  });
  EXPECT_EQ(utf8(id), kVideo2);
  EXPECT_EQ(utf8(shareUrl), "https://share.quavimo.test/share/video/" + kVideo2 +
                                "/?region=CN&mid=31662&u_code=0&titleType=title");
  EXPECT_EQ(utf8(info),
            R"({"用户ID":"60417728350","评论数":"0","点赞数":"872","分享数":"15",)"
            R"("作品描述":"写了一个\"会跳舞\"的分形，路径 D:\\fractal\\zoom",)"
            R"("无水印地址":"https://v.quavimo.test/nwm/6581234567890123402?ratio=540p&line=0",)"
            R"("封面地址":"https://img.quavimo.test/cover/6581234567890123402.jpeg",)"
            R"("背景音乐":"https://v.quavimo.test/music/6581234567890123402.m4a"})");
  EXPECT_EQ(
      utf8(author),
      R"({"头像：":"https://img.quavimo.test/aweme/100x100/tos-cn-avt-0015/9a02b7e1c6d345f08e21.jpeg",)"
      R"("高清头像：":"https://img.quavimo.test/aweme/1080x1080/tos-cn-avt-0015/9a02b7e1c6d345f08e21.jpeg",)"
      R"("级别：":"","生日：":"","住址：":"浙江 杭州","签名：":"写代码也写诗\n备份在 C:\\Users\\周\\诗集",)"
      R"("学校：":"浙江大学","作品数：":"45","喜欢数：":"9","抖音ID：":"cheng_zhou","关注：":"310",)"
      R"("粉丝：":"8812","获赞：":"\"10.2w\"","网名：":"程序员老周"})");
}

TEST_F(PipelineTest, OneRunRequestsInOrderAndFillsTheMainWindow) {
  demo::pinFeed({kVideo1});
  gui::setProperty(mainwin::kWindow, mainwin::kStartPicture, gui::kVisible, true);
  demo::runRequest(loadNextVideo);

  const std::string details = "GET info.quavimo.test /tools/douyin.php";
  EXPECT_EQ(requestLines(),
            (std::vector<std::string>{"GET feed.quavimo.test /api/dou-yin/recommend/", details,
                                      details, "POST nowm.quavimo.test /douyin",
                                      "GET v.quavimo.test /nwm/" + kVideo1, details, details,
                                      "GET img.quavimo.test /aweme/100x100/tos-cn-avt-0015/"
                                      "4f1c2a9e8b7d40d1a3c5.jpeg"}));
  const auto log = demo::log();
  ASSERT_EQ(log.size(), 8u);
  // The request object's default headers.
  EXPECT_EQ(log[0].header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
  EXPECT_EQ(log[0].header("Accept"), "*/*");
  EXPECT_EQ(log[0].header("Accept-Language"), "zh-cn");
  EXPECT_EQ(log[0].header("Referer"),
            "https://feed.quavimo.test/api/dou-yin/recommend/?callback=showData&_=1532424115584");
  EXPECT_EQ(log[6].target, "/tools/douyin.php?act=getUserInfo&user_id=58291034671");
  EXPECT_EQ(log[3].body, "{\"sourceURL\":\"https://share.quavimo.test/share/video/" + kVideo1 +
                             "/?region=CN&mid=31661&u_code=0&titleType=title\"}");
  EXPECT_EQ(log[3].header("Content-Type"), "application/x-www-form-urlencoded");

  EXPECT_EQ(utf8(sharedText(playUrl)),
            "http://127.0.0.1:" + std::to_string(demo::httpPort()) + "/play/" + kVideo1 + ".mp4");
  EXPECT_FALSE(gui::getProperty(mainwin::kWindow, mainwin::kStartPicture, gui::kVisible).toBool());
  EXPECT_EQ(utf8(label(mainwin::kNicknameLabel)), "山间小鹿");
  // A label reads its line breaks back as CR LF.
  EXPECT_EQ(utf8(label(mainwin::kDescriptionLabel)),
            "第一次做麻婆豆腐，味道还不错！\r\n#美食 "
            "#家常菜\r\n\r\n赞：20481\r\n评：45\r\n分享：310\r\n");
  EXPECT_EQ(utf8(label(mainwin::kHintLabel)), "点击这里查看资料   →键下一个,空格键暂停");
  const Bytes avatar =
      gui::getProperty(mainwin::kWindow, mainwin::kAvatarPicture, gui::kPicture).toBytes();
  ASSERT_GE(avatar.size(), 3u);
  EXPECT_EQ(avatar[0], 0xFF);  // the JPEG the service serves for this author
  EXPECT_EQ(avatar[1], 0xD8);
}

// A quote in the share address stays inside the POST body's string; a nickname holding the
// record's end marker is cut there.
TEST_F(PipelineTest, QuotesInShareAddressAndNickname) {
  demo::pinFeed({kQuoteVideo});
  demo::runRequest(loadNextVideo);
  const std::string share =
      "https://share.quavimo.test/share/video/" + kQuoteVideo + "/?title=\"quoted\"";
  bool posted = false;
  for (const auto& r : demo::log()) {
    if (r.method != "POST") continue;
    posted = true;
    EXPECT_EQ(r.body, "{\"sourceURL\":\"https://share.quavimo.test/share/video/" + kQuoteVideo +
                          "/?title=\\\"quoted\\\"\"}");
  }
  EXPECT_TRUE(posted);
  // The service understood the body: the run reached the video.
  EXPECT_NE(utf8(sharedText(playUrl)).find(kQuoteVideo + ".mp4"), std::string::npos) << share;
  EXPECT_EQ(utf8(label(mainwin::kNicknameLabel)), "引号\\");
}

// With the comments window open, the hint line says that comments are loading once a count has
// been fetched (any count, "0" too), and keeps its text before any.
TEST_F(PipelineTest, HintLineWhileTheCommentsWindowIsOpen) {
  ASSERT_TRUE(gui::loadWindow(commentswin::kWindow));
  currentAwemeId = Text(kVideo1);
  const std::string loading = "点击这里查看资料   →键下一个,空格键暂停\r\n\r\n   正在加载评论中";
  const struct {
    const char* count;
    std::string hint;
  } cases[] = {{"45", loading}, {"0", loading}, {"", "earlier text"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("count \"") + c.count + "\"");
    {
      std::lock_guard lock(sharedStateMutex);
      commentCount = c.count;
    }
    gui::setProperty(mainwin::kWindow, mainwin::kHintLabel, gui::kCaption, "earlier text");
    demo::runRequest(showVideoDetails);
    EXPECT_EQ(utf8(label(mainwin::kHintLabel)), c.hint);
    EXPECT_EQ(utf8(label(mainwin::kNicknameLabel)), "山间小鹿");  // the run got that far
  }
  gui::destroyWindow(commentswin::kWindow, commentswin::kOwnUnit);
  EXPECT_TRUE(demo::pumpUntil(
      [] { return !gui::isWindowLoaded(commentswin::kWindow, commentswin::kOwnUnit); }));
}

TEST(SourceUrlBody, EscapesAsAJsonString) {
  EXPECT_EQ(sourceUrlBody(""), "{\"sourceURL\":\"\"}");
  EXPECT_EQ(sourceUrlBody("a\"b\\c\n\x01"), "{\"sourceURL\":\"a\\\"b\\\\c\\u000a\\u0001\"}");
  // GBK characters whose second byte is 0x5C ("\") stay whole.
  const Text gbkText = gbk("表");  // B1 ED
  const Text withBackslash = "\x95\x5C";
  EXPECT_EQ(sourceUrlBody(gbkText + withBackslash),
            "{\"sourceURL\":\"" + gbkText + withBackslash + "\"}");
}

struct FailureCase {
  const char* name;
  const char* rule;  // a /__fail rule
  bool expectId;     // whether the feed still named the video
};

class PipelineFailureTest : public PipelineTest,
                            public ::testing::WithParamInterface<FailureCase> {};

// Every failure goes on with empty values to the end of the run.
TEST_P(PipelineFailureTest, RunGoesOnWithEmptyValues) {
  demo::pinFeed({kVideo1});
  demo::addFailure(GetParam().rule);
  currentAwemeId = "stale";
  demo::runRequest(loadNextVideo);
  const auto log = demo::log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(utf8(currentAwemeId), GetParam().expectId ? kVideo1 : "");
  int posts = 0;
  for (const auto& r : log) {
    if (r.method == "POST") {
      ++posts;
      if (!GetParam().expectId) {
        EXPECT_EQ(r.body, "{\"sourceURL\":\"\"}");
      }
    }
    if (!GetParam().expectId && r.target.find("act=getAwemeInFo") != std::string::npos) {
      EXPECT_EQ(r.target, "/tools/douyin.php?act=getAwemeInFo&aweme_id=");
    }
  }
  EXPECT_EQ(posts, 1);
  if (!GetParam().expectId) {
    EXPECT_EQ(utf8(sharedText(videoInfoText)),
              R"({"用户ID":"","评论数":"","点赞数":"","分享数":"","作品描述":"",)"
              R"("无水印地址":"","封面地址":"","背景音乐":""})");
    EXPECT_EQ(utf8(label(mainwin::kDescriptionLabel)), "\r\n\r\n赞：\r\n评：\r\n分享：\r\n");
    EXPECT_EQ(utf8(label(mainwin::kNicknameLabel)), "");
    EXPECT_TRUE(sharedText(playUrl).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PipelineFailureTest,
    ::testing::Values(
        FailureCase{"FeedWithoutParen", R"({"target":"feed","mode":"no-paren"})", false},
        FailureCase{"FeedCutEarly", R"({"target":"feed","mode":"cut-early"})", false},
        FailureCase{"FeedFails", R"({"target":"feed","mode":"status","status":500})", false},
        FailureCase{"FeedDropped", R"({"target":"feed","mode":"drop"})", false},
        FailureCase{
            "ShareOnOtherHost",
            R"({"target":"feed","mode":"body","body":"showData({\"data\":[{\"share_url\":\"https://elsewhere.test/share/video/1/?x\"}]});"})",
            false},
        FailureCase{"DetailsFail", R"({"target":"details","mode":"status","status":500})", true},
        FailureCase{"AddressServiceEmpty", R"({"target":"nowm","mode":"empty"})", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A newer request supersedes an older one: the older run's transfer is aborted and it writes
// nothing more; the newer run plays its own video.
TEST_F(PipelineTest, NewerRequestSupersedesOlder) {
  demo::pinFeed({kVideo1, kVideo2});
  // The first details answer is held for ten minutes, unless the test lets it go.
  demo::addFailure(R"({"target":"details","mode":"hold","delay":600,"times":1})");
  gui::setProperty(mainwin::kWindow, mainwin::kNicknameLabel, gui::kCaption, "");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(startRequest(loadNextVideo));
  ASSERT_TRUE(demo::pumpUntil([] { return demo::log().size() >= 2; }));  // feed, slow details
  ASSERT_TRUE(startRequest(loadNextVideo));
  ASSERT_TRUE(demo::pumpUntil([] { return runningRequests() == 0; }));
  // Far below the held answer's ten minutes: the runs take under a second, a few seconds at
  // most under the sanitizers.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
  demo::clearFailures();  // the held answer goes to a closed connection

  int posts = 0;
  for (const auto& r : demo::log()) {
    if (r.method == "POST") {
      ++posts;
      EXPECT_NE(r.body.find(kVideo2), std::string::npos);
    }
  }
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(utf8(currentAwemeId), kVideo2);
  EXPECT_NE(utf8(sharedText(playUrl)).find(kVideo2 + ".mp4"), std::string::npos);
  EXPECT_EQ(utf8(label(mainwin::kNicknameLabel)), "程序员老周");
}

}  // namespace
