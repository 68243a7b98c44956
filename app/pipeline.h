#pragma once
// The next-video pipeline: feed, details, watermark-free address, redirect, player, author.
// One run of loadNextVideo is one request; it runs on the request's worker thread.

#include "platform/text/text.h"

void loadNextVideo();
// The video's share address from its details; `videoId` receives the video id.
Text fetchFeedItem(Text& videoId);
// The VideoInfoRecord of the video.
Text fetchVideoInfo(Text& videoId);
void showVideoDetails();
// The AuthorRecord of the video's author.
Text fetchAuthorRecord(Text& videoId);

// The addresses of the services.
Text feedAddress();
Text detailsAddress(const Text& videoId);
Text profileAddress(const Text& userId);
Text noWatermarkAddress();
Text avatarAddress(const Text& uri);

// The POST body of the address service: {"sourceURL":"..."} with the address written as a
// JSON string (quotes, backslashes and control bytes escaped; GBK double-byte characters kept).
Text sourceUrlBody(const Text& shareUrl);

// The hint line's texts.
Text hintText();
Text hintLoadingCommentsText();
