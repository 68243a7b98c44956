#include "app/comments.h"

#include <atomic>
#include <functional>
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
#include "platform/win32/ui_thread.h"
#include "web/code_pages.h"
#include "web/com_request.h"

namespace {

constexpr UINT kWmClose = 16;
constexpr std::int32_t kLikesColumn = 5;
// Far beyond any real video (100,000 comments); only a service that never stops announcing more
// pages reaches it.
constexpr int kMaxPages = 5000;

// The number of the newest fill of the list; emptying the list for a next video counts as one.
// A fill whose number is no longer the newest writes nothing more into the list.
std::atomic<std::uint64_t> gNewestFill{0};

// Runs `write` on the UI thread if `fill` is still the newest fill there; false when it is not.
// The check and the write are one step on the UI thread, so nothing of a superseded fill can
// land in a list that a newer fill, or a next video, has emptied meanwhile.
bool writeIfNewest(std::uint64_t fill, const std::function<void()>& write) {
  bool newest = false;
  uithread::call([&] {
    newest = fill == gNewestFill.load();
    if (newest) write();
  });
  return newest;
}

// Whether a fill may write into the window now. A worker's writes into a window that has gone
// are dropped, as the runtime drops them; on the UI thread the window must be there.
bool windowThere(bool fromWorker, gui::WindowId window, gui::UnitId ownUnit) {
  return !fromWorker || gui::isWindowLoaded(window, ownUnit);
}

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

namespace {

// The list part of fillCommentList: rows, sort, hint line and loading picture, as fill `fill`.
void fillRowsAndSort(std::uint64_t fill) {
  using namespace commentswin;
  static const Text kSuffixes[] = {gbk("].用户ID"), gbk("].评论ID"), gbk("].昵称"), gbk("].内容"),
                                   gbk("].获赞")};
  static const Text kEntries = gbk("评论[");
  const bool fromWorker = !uithread::isUiThread();
  auto listThere = [fromWorker] { return windowThere(fromWorker, kWindow, kOwnUnit); };
  if (!writeIfNewest(fill, [&] {
        if (listThere()) gui::listview::deleteAllRows(kWindow, kList);
      }))
    return;
  const std::int32_t n = rt::textToInt(sharedText(commentCount));
  bool listGone = false;
  for (std::int32_t i = 1; i <= n && !listGone; ++i) {
    // A superseded run leaves the list to the newer one.
    if (!runIsCurrent()) return;
    Text cells[5];
    const Text at = kEntries + rt::intToText(i - 1);
    for (int column = 1; column <= 5; ++column)
      cells[column - 1] = recordDocText(at + kSuffixes[column - 1]);
    const bool newest = writeIfNewest(fill, [&] {
      listGone = !listThere();
      if (listGone) return;
      const int row = gui::listview::insertRow(kWindow, kList, -1, rt::intToText(i));
      for (int column = 1; column <= 5; ++column)
        gui::listview::setCellText(kWindow, kList, row, column, cells[column - 1]);
      // The rows appear one by one.
      gui::repaintNow(kWindow, kList);
    });
    if (!newest) return;
  }
  if (!runIsCurrent()) return;
  bool sorted = false;
  writeIfNewest(fill, [&] {
    // A list that has gone is not sorted, but the direction still flips for this fill.
    sorted = listThere();
    if (sorted) {
      sortListView(kWindow, kList, kLikesColumn, kSortInteger);
    } else {
      advanceSortState(kWindow, kList, kLikesColumn, kSortInteger);
    }
    if (windowThere(fromWorker, mainwin::kWindow, mainwin::kOwnUnit))
      gui::setProperty(mainwin::kWindow, mainwin::kHintLabel, gui::kCaption, hintText());
    if (sorted) gui::setProperty(kWindow, kLoadingPicture, gui::kVisible, false);
  });
  // The sort's last step, the widths, column by column from here: they change no rows, and
  // fitting them in the step above would hold the UI thread for all of them at once.
  if (sorted) autosizeColumns(kWindow, kList);
}

}  // namespace

void fillCommentList() {
  fillRowsAndSort(++gNewestFill);
  // Also after a superseded fill: a fill on the UI thread that this one superseded left the
  // button to it.
  gui::setProperty(mainwin::kWindow, mainwin::kCommentsButton, gui::kDisabled, false);
}

void emptyCommentList() {
  ++gNewestFill;
  gui::listview::deleteAllRows(commentswin::kWindow, commentswin::kList);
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
