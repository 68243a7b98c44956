/*
 * Fetches the next recommended video and its author and shows them. The feed gives a share
 * address, the details service gives the ids and counts, the address service gives the video,
 * cover and music addresses, and the profile service gives the author. One scratch JSON document,
 * apiDoc, is parsed anew for each response, then cleared and rebuilt into a flat record whose text
 * is returned. Every network step is followed by runIsCurrent, so a superseded run stops before
 * writing the shared state, which it writes under sharedStateMutex.
 */
#include "app/pipeline.h"

#include <cstdio>
#include <memory>

#include "app/app_text.h"
#include "app/comments.h"
#include "app/globals.h"
#include "app/hosts.h"
#include "app/requests.h"
#include "app/window_ids.h"
#include "foundation/com_text.h"
#include "platform/gui/gui.h"
#include "web/code_pages.h"
#include "web/com_request.h"
#include "web/redirect.h"
#include "web/winhttp_request.h"

namespace {

// One read of an information address: GET, UTF-8 to GBK, parsed into apiDoc. False when the
// run was superseded meanwhile (nothing is written then).
bool apiRead(const Text& address) {
  Bytes body = requestViaComObject(address, kHttpGet);
  if (!runIsCurrent()) return false;
  lastResponseText = utf8ToGbk(body);
  apiDoc->parse(lastResponseText);
  return true;
}

// A member's JSON text: through a document of its own, destroyed at once.
Text memberJson(const Text& path) {
  std::unique_ptr<ScriptJson> member = apiDoc->getObject(path);
  return member ? member->toText() : Text();
}

}  // namespace

Text feedAddress() {
  return Text("https://") + hosts::kFeed +
         "/api/dou-yin/recommend/?callback=showData&_=1532424115584";
}

Text detailsAddress(const Text& videoId) {
  return Text("http://") + hosts::kInfo + "/tools/douyin.php?act=getAwemeInFo&aweme_id=" + videoId;
}

Text profileAddress(const Text& userId) {
  return Text("http://") + hosts::kInfo + "/tools/douyin.php?act=getUserInfo&user_id=" + userId;
}

Text noWatermarkAddress() {
  return Text("https://") + hosts::kNoWatermark + "/douyin";
}

Text avatarAddress(const Text& uri) {
  return Text("https://") + hosts::kImages + "/aweme/100x100/" + uri + ".jpeg";
}

Text sourceUrlBody(const Text& shareUrl) {
  Text body = "{\"sourceURL\":\"";
  for (std::size_t i = 0; i < shareUrl.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(shareUrl[i]);
    if (rt::charBytesAt(shareUrl, i) == 2) {
      // A GBK double-byte character: its second byte may look like a backslash.
      body += shareUrl.substr(i, 2);
      // Skips the second byte, which is already copied, so it is never escaped.
      ++i;
    } else if (c == '"' || c == '\\') {
      body += '\\';
      body += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      body += escape;
    } else {
      body += static_cast<char>(c);
    }
  }
  body += "\"}";
  return body;
}

Text hintText() {
  // Built once, on the first call; later calls return a copy.
  static const Text text = gbk("点击这里查看资料   →键下一个,空格键暂停");
  return text;
}

Text hintLoadingCommentsText() {
  static const Text text = hintText() + gbk("\r\n\r\n   正在加载评论中");
  return text;
}

void loadNextVideo() {
  // currentAwemeId receives the video id here and keys the two fetches that follow.
  Text shareUrl = fetchFeedItem(currentAwemeId);
  if (!runIsCurrent()) return;
  {
    std::lock_guard lock(sharedStateMutex);
    currentShareUrl = shareUrl;
  }
  Text record = fetchVideoInfo(currentAwemeId);
  if (!runIsCurrent()) return;
  {
    std::lock_guard lock(sharedStateMutex);
    videoInfoText = record;
    recordDoc->parse(videoInfoText);
  }
  // The record's watermark-free address member is followed through its redirect, and the final
  // location is what the player gets.
  Text location = resolveRedirectLocation(recordDocText(gbk("无水印地址")));
  if (!runIsCurrent()) return;
  Text url;
  {
    std::lock_guard lock(sharedStateMutex);
    playUrl = location;
    url = playUrl;
  }
  // The start picture is hidden before the player is handed the address; the run is checked again
  // because a window call can wait on the UI thread.
  gui::setProperty(mainwin::kWindow, mainwin::kStartPicture, gui::kVisible, false);
  if (!runIsCurrent()) return;
  player->URL(url);
  showVideoDetails();
  if (!runIsCurrent()) return;
  if (gui::isWindowLoaded(commentswin::kWindow, commentswin::kOwnUnit)) runCommentsStage();
}

Text fetchFeedItem(Text& videoId) {
  Bytes body = requestViaComObject(feedAddress(), kHttpGet);
  if (!runIsCurrent()) return {};
  lastResponseText = utf8ToGbk(body);
  // The feed answer is wrapped in a callback call, and only the text between "(" and ");" is
  // parsed.
  lastResponseText = textBetween(lastResponseText, "(", ");");
  apiDoc->parse(lastResponseText);
  Text shareUrl = apiDoc->getText("data[0]['share_url']");
  // The id is the path segment after /share/video/ on the share host, e.g. 6581234567890123401
  // from .../share/video/6581234567890123401/?region=CN.
  Text id = textBetween(shareUrl, Text("//") + hosts::kShare + "/share/video/", "/");
  videoId = id;
  // The details are read for their own share address, which is what this returns; an empty Text is
  // returned when the run was superseded.
  if (!apiRead(detailsAddress(id))) return {};
  detailsShareUrl = apiDoc->getText("['aweme_details'][0]['share_url']");
  return detailsShareUrl;
}

Text fetchVideoInfo(Text& videoId) {
  if (!apiRead(detailsAddress(videoId))) return {};
  detailsShareUrl = apiDoc->getText("['aweme_details'][0]['share_url']");
  Text authorId = apiDoc->getText("['aweme_details'][0]['author_user_id']");
  Text comments = apiDoc->getText("['aweme_details'][0].statistics['comment_count']");
  Text shares = apiDoc->getText("['aweme_details'][0].statistics['share_count']");
  Text likes = apiDoc->getText("['aweme_details'][0].statistics['digg_count']");
  Text title = apiDoc->getText("['aweme_details'][0]['share_info']['share_title']");

  // The share address goes to the address service as a JSON POST body, and its answer gives the
  // video, cover and music addresses.
  Text answer =
      requestViaWinHttpApi(noWatermarkAddress(), kHttpPost, sourceUrlBody(detailsShareUrl));
  if (!runIsCurrent()) return {};
  lastResponseText = answer;
  apiDoc->parse(lastResponseText);
  Text videoUrl = apiDoc->getText("data.videoURL");
  Text coverUrl = apiDoc->getText("data.coverURL");
  Text musicUrl = apiDoc->getText("data.musicURL");

  // apiDoc is rebuilt as the video record; its member names are the keys that loadNextVideo and
  // showVideoDetails read back with recordDocText.
  apiDoc->clear();
  apiDoc->setMember(gbk("用户ID"), authorId);
  apiDoc->setMember(gbk("评论数"), comments);
  apiDoc->setMember(gbk("点赞数"), likes);
  apiDoc->setMember(gbk("分享数"), shares);
  apiDoc->setMember(gbk("作品描述"), title);
  apiDoc->setMember(gbk("无水印地址"), videoUrl);
  apiDoc->setMember(gbk("封面地址"), coverUrl);
  apiDoc->setMember(gbk("背景音乐"), musicUrl);
  return apiDoc->toText();
}

void showVideoDetails() {
  Text record = fetchAuthorRecord(currentAwemeId);
  if (!runIsCurrent()) return;
  {
    std::lock_guard lock(sharedStateMutex);
    authorText = record;
  }
  // The author record is searched as text. The avatar pattern spans its first member up to the key
  // of the second, and the nickname pattern spans its last member up to the closing brace,
  // matching the order in which fetchAuthorRecord sets them.
  static const Text avatarStart = gbk("{\"头像：\":\"");
  static const Text avatarEnd = gbk("\",\"高");
  static const Text nicknameStart = gbk("网名：\":\"");
  Bytes avatar = gui::httpGet(textBetween(record, avatarStart, avatarEnd));
  if (!runIsCurrent()) return;
  gui::setProperty(mainwin::kWindow, mainwin::kAvatarPicture, gui::kPicture, avatar);
  gui::setProperty(mainwin::kWindow, mainwin::kNicknameLabel, gui::kCaption,
                   textBetween(record, nicknameStart, "\"}"));

  Text description = recordDocText(gbk("作品描述"));
  Text likes = recordDocText(gbk("点赞数"));
  Text comments = recordDocText(gbk("评论数"));
  Text shares = recordDocText(gbk("分享数"));
  // The result is the description, then a blank line, then one line each for likes, comments and
  // shares.
  Text details = description + gbk("\r\n\r\n赞：") + likes + gbk("\r\n评：") + comments +
                 gbk("\r\n分享：") + shares + "\r\n";
  if (!runIsCurrent()) return;
  gui::setProperty(mainwin::kWindow, mainwin::kDescriptionLabel, gui::kCaption, details);

  // With the comments window closed, the plain hint is shown. With it open and a comment count
  // present, the hint with the loading-comments line is shown. With it open and no count yet, the
  // hint is left as it was.
  if (!gui::isWindowLoaded(commentswin::kWindow, commentswin::kOwnUnit)) {
    gui::setProperty(mainwin::kWindow, mainwin::kHintLabel, gui::kCaption, hintText());
  } else if (!sharedText(commentCount).empty()) {
    gui::setProperty(mainwin::kWindow, mainwin::kHintLabel, gui::kCaption,
                     hintLoadingCommentsText());
  }
}

Text fetchAuthorRecord(Text& videoId) {
  if (!apiRead(detailsAddress(videoId))) return {};
  // The details are read again only for the author id, which keys the profile read.
  Text authorId = apiDoc->getText("['aweme_details'][0]['author_user_id']");
  if (!apiRead(profileAddress(authorId))) return {};
  Text avatarUri = apiDoc->getText("user['avatar_larger'].uri");
  // The avatar address is built from the image's uri at 100x100, while the large avatar is taken
  // as the service lists it.
  Text avatar = avatarAddress(avatarUri);
  Text largeAvatar = apiDoc->getText("user['avatar_larger']['url_list'][0]");
  Text verify = apiDoc->getText("user['custom_verify']");
  Text birthday = apiDoc->getText("user.birthday");
  Text location = apiDoc->getText("user.location");
  Text signature = apiDoc->getText("user.signature");
  Text school = apiDoc->getText("user['school_name']");
  // Counts are taken as the JSON text of their members; a missing member gives an empty Text.
  Text totalFavorited = memberJson("user['total_favorited']");
  Text favoriting = memberJson("user['favoriting_count']");
  Text following = memberJson("user['following_count']");
  Text works = memberJson("user['dongtai_count']");
  Text followers = memberJson("user['follower_count']");
  Text shortId = apiDoc->getText("user['short_id']");
  Text nickname = apiDoc->getText("user.nickname");

  apiDoc->clear();
  apiDoc->setMember(gbk("头像："), avatar);
  apiDoc->setMember(gbk("高清头像："), largeAvatar);
  apiDoc->setMember(gbk("级别："), verify);
  apiDoc->setMember(gbk("生日："), birthday);
  apiDoc->setMember(gbk("住址："), location);
  apiDoc->setMember(gbk("签名："), signature);
  apiDoc->setMember(gbk("学校："), school);
  apiDoc->setMember(gbk("作品数："), works);
  apiDoc->setMember(gbk("喜欢数："), favoriting);
  apiDoc->setMember(gbk("抖音ID："), shortId);
  apiDoc->setMember(gbk("关注："), following);
  apiDoc->setMember(gbk("粉丝："), followers);
  apiDoc->setMember(gbk("获赞："), totalFavorited);
  apiDoc->setMember(gbk("网名："), nickname);
  return apiDoc->toText();
}
