#include "app/comments.h"

#include <memory>

#include "app/app_text.h"
#include "app/globals.h"
#include "app/hosts.h"
#include "app/list_sort.h"
#include "app/pipeline.h"
#include "app/requests.h"
#include "app/window_ids.h"
#include "foundation/script_json.h"
#include "platform/gui/gui.h"
#include "web/code_pages.h"
#include "web/com_request.h"

namespace {

constexpr UINT kWmClose = 16;
constexpr std::int32_t kLikesColumn = 5;
// Far beyond any real video (100,000 comments); only a service that never stops announcing more
// pages reaches it.
constexpr int kMaxPages = 5000;

}  // namespace

Text commentsAddress(const Text& videoId, const Text& page) {
  return Text("http://") + hosts::kInfo +
         "/tools/douyin.php?act=getCommentList&aweme_id=" + videoId + "&page=" + page;
}

Text fetchCommentsRecord(const Text& videoId) {
  static const Text kCountKey = gbk("评论数");
  static const Text kUserId = gbk("用户ID");
  static const Text kCommentId = gbk("评论ID");
  static const Text kNickname = gbk("昵称");
  static const Text kContent = gbk("内容");
  static const Text kLikes = gbk("获赞");
  static const Text kEntries = gbk("评论");

  auto record = std::make_unique<ScriptJson>();
  auto entry = std::make_unique<ScriptJson>();
  Text page = "1";
  Text hasMore = "1";
  Text total = "0";
  record->setMember(kCountKey, "0");
  record->setMember(gbk("作品ID"), videoId);
  for (int fetched = 0; hasMore == "1" && fetched < kMaxPages; ++fetched) {
    Bytes body = requestViaComObject(commentsAddress(videoId, page), kHttpGet);
    // A newer request owns the shared documents now.
    if (!runIsCurrent()) return {};
    lastResponseText = utf8ToGbk(body);
    apiDoc->parse(lastResponseText);
    hasMore = apiDoc->getText("['has_more']");
    const std::int32_t n = apiDoc->memberCount("comments");
    // A page without "comments" (or with null) counts -2: only what a page adds goes in.
    if (n > 0) total = rt::intToText(static_cast<std::int64_t>(rt::textToInt(total)) + n);
    for (std::int32_t k = 0; k < n; ++k) {
      const Text at = "comments[" + rt::intToText(k);
      Text content = apiDoc->getText(at + "].text");
      Text nickname = apiDoc->getText(at + "].user.nickname");
      entry->clear();
      entry->setMember(kUserId, apiDoc->getText(at + "].user.uid"));
      entry->setMember(kCommentId, apiDoc->getText(at + "].cid"));
      entry->setMember(kNickname, nickname);
      entry->setMember(kContent, content);
      Text likes;
      if (std::unique_ptr<ScriptJson> member = apiDoc->getObject(at + "]['digg_count']")) {
        likes = member->toText();
      }
      entry->setMember(kLikes, likes);
      record->pushValue(entry->toText(), kEntries, true);
    }
    // A page that adds nothing ends the loop whatever it announces, so a broken or hostile
    // service cannot keep the run fetching forever.
    if (n <= 0) break;
    page = rt::intToText(static_cast<std::int64_t>(rt::textToInt(page)) + 1);
  }
  if (rt::textToInt(total) > 0) {
    record->setMember(kCountKey, total);
  } else {
    record->setMember(kCountKey, "0");
  }
  return record->toText();
}

void runCommentsStage() {
  Text record = fetchCommentsRecord(currentAwemeId);
  if (!runIsCurrent()) return;
  {
    std::lock_guard lock(sharedStateMutex);
    commentsText = record;
    recordDoc->parse(commentsText);
    commentCount = recordDoc->getText(gbk("评论数"));
  }
  fillCommentList();
}

void fillCommentList() {
  using namespace commentswin;
  static const Text kSuffixes[] = {gbk("].用户ID"), gbk("].评论ID"), gbk("].昵称"), gbk("].内容"),
                                   gbk("].获赞")};
  static const Text kEntries = gbk("评论[");
  gui::listview::deleteAllRows(kWindow, kList);
  const std::int32_t n = rt::textToInt(sharedText(commentCount));
  for (std::int32_t i = 1; i <= n; ++i) {
    // A superseded run leaves the list to the newer one, which has emptied it.
    if (!runIsCurrent()) return;
    const int row = gui::listview::insertRow(kWindow, kList, -1, rt::intToText(i));
    const Text at = kEntries + rt::intToText(i - 1);
    for (int column = 1; column <= 5; ++column) {
      gui::listview::setCellText(kWindow, kList, row, column,
                                 recordDocText(at + kSuffixes[column - 1]));
    }
    gui::repaintNow(kWindow, kList);
  }
  if (!runIsCurrent()) return;
  sortListView(kWindow, kList, kLikesColumn, kSortInteger, true);
  gui::setProperty(mainwin::kWindow, mainwin::kHintLabel, gui::kCaption, hintText());
  gui::setProperty(kWindow, kLoadingPicture, gui::kVisible, false);
  gui::setProperty(mainwin::kWindow, mainwin::kCommentsButton, gui::kDisabled, false);
}

void onCommentsButton() {
  using namespace commentswin;
  if (gui::isWindowLoaded(kWindow, kOwnUnit)) {
    closeWindow(gui::windowHandle(kWindow, kOwnUnit));
    return;
  }
  gui::loadWindow(kWindow);
  gui::setProperty(mainwin::kWindow, mainwin::kCommentsButton, gui::kDisabled, true);
  fillCommentList();
}

void closeWindow(HWND window) {
  postWindowMessage(window, kWmClose, 0, 0);
}

void postWindowMessage(HWND window, UINT message, std::int32_t wParam, std::int32_t lParam) {
  PostMessageA(window, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
}
