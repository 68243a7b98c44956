#pragma once
// The comments window: its button on the main window, the comment pages of a video collected
// into one record, the last stage of a next-video run while the window is open, and the list.

#include <cstdint>

#include "platform/text/text.h"
#include "platform/win32/win32.h"

// Every comment page of the video, one GET after another, as a CommentsRecord:
// {"评论数":"N","作品ID":"ID","评论":[{"用户ID":..,"评论ID":..,"昵称":..,"内容":..,"获赞":..},...]}
// (no "评论" when nothing was collected). Stops after a page whose "has_more" is not "1", after
// a page that adds no comments, and when the run has been superseded (the result is then empty).
// Runs on a request's worker; writes lastResponseText and apiDoc like every stage.
Text fetchCommentsRecord(const Text& videoId);

// The address of one comment page.
Text commentsAddress(const Text& videoId, const Text& page);

// Last stage of a next-video run while the comments window is open: fetch, parse into
// recordDoc, take the count, fill the list.
void runCommentsStage();

// Fills the comments list from commentCount and recordDoc (a repaint after every row), sorts it
// by likes (the direction flips at every fill), restores the hint line, hides the loading
// picture and enables the comments button. One fill at a time: a newer fill (from any thread)
// or emptyCommentList supersedes it, and it writes nothing more into the list; from a worker it
// also stops once its run has been superseded.
void fillCommentList();

// Empties the comments list for a next video, superseding any fill in progress. UI thread, with
// the comments window loaded.
void emptyCommentList();

// Opens the comments window beside the main window and fills it from what was fetched last,
// or closes it when it is open.
void onCommentsButton();

// Posts WM_CLOSE to the window.
void closeWindow(HWND window);
void postWindowMessage(HWND window, UINT message, std::int32_t wParam, std::int32_t lParam);
