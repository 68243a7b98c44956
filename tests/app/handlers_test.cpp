// The main window's handlers, on the real window templates.

#include <gtest/gtest.h>

#include "app/globals.h"
#include "app/main_window.h"
#include "app/requests.h"
#include "app/window_ids.h"
#include "platform/gui/gui.h"
#include "tests/app/demo.h"

namespace {

using demo::utf8;

class HandlersTest : public demo::AppTest {};

TEST_F(HandlersTest, VolumeSliderSetsLabelAndRestoresVisibility) {
#if defined(QUAVIMO_HAVE_PLAYER)
  // A player in this window's video area (the tests' created handler makes none).
  player = std::make_unique<MediaPlayerHost>();
  player->create(gui::windowHandle(mainwin::kWindow, mainwin::kVideoArea), 0, 0, 640, 560);
#endif
  for (int position : {37, 0, 100}) {
    gui::setProperty(mainwin::kWindow, mainwin::kVolumeSlider, gui::kCaption, position);
    onVolumeSlider();
    EXPECT_EQ(utf8(label(mainwin::kVolumeLabel)), "当前音量:" + std::to_string(position) + "%");
    EXPECT_FALSE(gui::getProperty(mainwin::kWindow, mainwin::kVolumeLabel, gui::kVisible).toBool());
    EXPECT_TRUE(
        gui::getProperty(mainwin::kWindow, mainwin::kDownloadButton, gui::kVisible).toBool());
#if defined(QUAVIMO_HAVE_PLAYER)
    EXPECT_EQ(player->volume(), position);
#endif
  }
}

// The right-arrow hotkey starts a request; any other number does not.
TEST_F(HandlersTest, HotkeyNumbers) {
  hotkeyNextId = 7;
  onHotkey(8, 0);
  EXPECT_EQ(runningRequests(), 0);
  onHotkey(7, 0);
  ASSERT_TRUE(demo::pumpUntil([] { return runningRequests() == 0; }, 60000));
  ASSERT_FALSE(demo::log().empty());
  EXPECT_EQ(demo::log()[0].host, "feed.quavimo.test");
}

// With the comments window open a new request empties its list and shows the loading picture.
TEST_F(HandlersTest, NextVideoWithCommentsWindowOpen) {
  ASSERT_TRUE(gui::loadWindow(commentswin::kWindow));
  gui::listview::insertRow(commentswin::kWindow, commentswin::kList, -1, "1");
  gui::setProperty(commentswin::kWindow, commentswin::kLoadingPicture, gui::kVisible, false);
  onNextVideo();
  EXPECT_EQ(gui::listview::rowCount(commentswin::kWindow, commentswin::kList), 0);
  EXPECT_TRUE(
      gui::getProperty(commentswin::kWindow, commentswin::kLoadingPicture, gui::kVisible).toBool());
  ASSERT_TRUE(demo::pumpUntil([] { return runningRequests() == 0; }, 60000));
  gui::destroyWindow(commentswin::kWindow, commentswin::kOwnUnit);
  demo::pumpUntil([] { return !gui::isWindowLoaded(commentswin::kWindow, commentswin::kOwnUnit); });
}

TEST_F(HandlersTest, ClosingDestroysBothWindows) {
  ASSERT_TRUE(gui::loadWindow(commentswin::kWindow));
  onMainWindowClosing();
  // Posted: both still there until the queue runs.
  EXPECT_TRUE(gui::isWindowLoaded(mainwin::kWindow, mainwin::kOwnUnit));
  EXPECT_TRUE(demo::pumpUntil([] {
    return !gui::isWindowLoaded(mainwin::kWindow, mainwin::kOwnUnit) &&
           !gui::isWindowLoaded(commentswin::kWindow, commentswin::kOwnUnit);
  }));
}

// Before any video the start picture's click and the download do nothing harmful.
TEST_F(HandlersTest, BeforeAnyVideo) {
  onStartPictureClicked(1, 2, 0);
  togglePlayPause();
  onDownloadButton();
  EXPECT_TRUE(gui::isWindowLoaded(mainwin::kWindow, mainwin::kOwnUnit));
}

}  // namespace
