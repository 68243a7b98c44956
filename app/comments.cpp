// Minimal bodies: the comments feature replaces them.

#include "app/comments.h"

#include "app/window_ids.h"
#include "platform/gui/gui.h"
#include "platform/win32/win32.h"

void runCommentsStage() {
  gui::setProperty(commentswin::kWindow, commentswin::kLoadingPicture, gui::kVisible, false);
}

void onCommentsButton() {
  if (gui::isWindowLoaded(commentswin::kWindow, commentswin::kOwnUnit)) {
    PostMessageA(gui::windowHandle(commentswin::kWindow, commentswin::kOwnUnit), 16, 0, 0);
    return;
  }
  gui::loadWindow(commentswin::kWindow);
  gui::setProperty(commentswin::kWindow, commentswin::kLoadingPicture, gui::kVisible, false);
}

void onCommentsWindowCreated() {}

void onCommentsWindowMoved() {}

void onMainWindowMoved() {}

void onHintLabelClicked() {
  gui::loadWindow(authorwin::kWindow, true);
}

void onAuthorWindowCreated() {}
