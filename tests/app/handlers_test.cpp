// The main window's handlers, on the real window templates.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/comments.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "app/requests.h"
#include "app/window_ids.h"
#include "platform/gui/gui.h"
#include "tests/app/demo.h"

namespace {

using demo::utf8;

class HandlersTest : public demo::AppTest {};

// A player in the main window's video area (the tests' created handler makes none); false
// without the player library, whose stand-in yields empty values.
bool createPlayer() {
#if defined(QUAVIMO_HAVE_PLAYER)
  player = std::make_unique<MediaPlayerHost>();
  player->create(gui::windowHandle(mainwin::kWindow, mainwin::kVideoArea), 0, 0, 640, 560);
  return true;
#else
  return false;
#endif
}

bool visible(gui::UnitId unit) {
  return gui::getProperty(mainwin::kWindow, unit, gui::kVisible).toBool();
}

TEST_F(HandlersTest, VolumeSliderSetsLabelAndRestoresVisibility) {
  const bool real = createPlayer();
  for (int position : {37, 0, 100}) {
    gui::setProperty(mainwin::kWindow, mainwin::kVolumeSlider, gui::kCaption, position);
    onVolumeSlider();
    EXPECT_EQ(utf8(label(mainwin::kVolumeLabel)), "当前音量:" + std::to_string(position) + "%");
    EXPECT_FALSE(visible(mainwin::kVolumeLabel));
    EXPECT_TRUE(visible(mainwin::kDownloadButton));
    if (real) {
      EXPECT_EQ(player->volume(), position);
    }
  }
}

// The right-arrow hotkey starts a request; any other number does not.
TEST_F(HandlersTest, HotkeyNumbers) {
  hotkeyNextId = 7;
  onHotkey(8, 0);
  EXPECT_EQ(runningRequests(), 0);
  onHotkey(7, 0);
  ASSERT_TRUE(demo::pumpUntil([] { return runningRequests() == 0; }));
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
  ASSERT_TRUE(demo::pumpUntil([] { return runningRequests() == 0; }));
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

// Before any video the player is neither paused nor playing: a click on the start picture and
// the space bar leave it alone, and the download, with no address yet, fetches nothing.
TEST_F(HandlersTest, StartPictureSpaceAndDownloadDoNothingBeforeAnyVideo) {
  const bool real = createPlayer();
  const int state = player->playState();
  playUrl.clear();
  hotkeyNextId = 1;
  onStartPictureClicked(1, 2, 0);
  onHotkey(2, 0);
  onDownloadButton();
  demo::pumpUntil([] { return false; }, 300);  // anything started would show by now
  EXPECT_EQ(player->playState(), state);
  if (real) {
    EXPECT_NE(state, 2);  // not paused: a play would have started something
  }
  EXPECT_EQ(player->URL(), "");
  EXPECT_EQ(runningRequests(), 0);
  EXPECT_TRUE(demo::log().empty());
}

// The names in the process's environment.
std::set<std::string> environmentNames() {
  std::set<std::string> names;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    names.insert(text.substr(0, text.find('=')));
  }
  return names;
}

// A name added to or removed from the environment while other threads read it (the player's
// sound output reads it whenever a video's sound starts) can crash the process: glibc moves the
// whole environment array. So from the end of the start-up to the exit routine the set of names
// stays as it is: the engine's first start, a playing video, the comments window, the downloads.
TEST_F(HandlersTest, NoEnvironmentNameComesOrGoesAfterTheStart) {
  createPlayer();
  const std::set<std::string> atStart = environmentNames();

  onNextVideo();
  ASSERT_TRUE(demo::pumpUntil([] { return runningRequests() == 0; }));
#if defined(QUAVIMO_HAVE_PLAYER)
  ASSERT_TRUE(demo::pumpUntil([] { return player->playState() == 3; })) << player->playState();
#endif
  onCommentsButton();
  onNextVideo();  // fills the open comments window
  ASSERT_TRUE(demo::pumpUntil([] { return runningRequests() == 0; }));
#if defined(QUAVIMO_HAVE_BROWSER)
  // The download's navigation starts the browser engine.
  const std::filesystem::path folder = std::getenv("QUAVIMO_DOWNLOAD_DIR");
  onDownloadButton();
  ASSERT_TRUE(demo::pumpUntil([&] {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
      if (entry.path().extension() != ".part") return true;
    return false;
  })) << "nothing was downloaded into "
      << folder;
#endif
  onMainWindowClosing();
  demo::pumpUntil([] { return !gui::isWindowLoaded(mainwin::kWindow, mainwin::kOwnUnit); });
  releaseGlobals();

  const std::set<std::string> atEnd = environmentNames();
  std::vector<std::string> added, removed;
  std::set_difference(atEnd.begin(), atEnd.end(), atStart.begin(), atStart.end(),
                      std::back_inserter(added));
  std::set_difference(atStart.begin(), atStart.end(), atEnd.begin(), atEnd.end(),
                      std::back_inserter(removed));
  EXPECT_TRUE(added.empty()) << "added: " << ::testing::PrintToString(added);
  EXPECT_TRUE(removed.empty()) << "removed: " << ::testing::PrintToString(removed);
}

// The program's created handler, bound through the template as the program binds it. Its
// hotkeys are grabs on the display's root window, so this suite runs alone (CMakeLists.txt).
class MainWindowCreated : public demo::AppTest {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
    AppTest::SetUp();
  }
  static int playState() { return player->playState(); }
};

TEST_F(MainWindowCreated, SetsUpPlayerVolumeAndHotkeysThenStartsTheFirstVideo) {
  gui::destroyWindow(mainwin::kWindow, mainwin::kOwnUnit);
  ASSERT_TRUE(
      demo::pumpUntil([] { return !gui::isWindowLoaded(mainwin::kWindow, mainwin::kOwnUnit); }));
  demo::pinFeed({"6581234567890123401"});
  player = std::make_unique<MediaPlayerHost>();  // as the program's start leaves it
  hotkeyNextId = hotkeyPauseId = 0;
  gui::registerHandler("onMainWindowCreated", onMainWindowCreated);
  const bool loaded = gui::loadWindow(mainwin::kWindow);
  gui::registerHandler("onMainWindowCreated", [] {});
  ASSERT_TRUE(loaded);

  EXPECT_EQ(
      utf8(gui::getProperty(mainwin::kWindow, mainwin::kSkinWindow, gui::kWindowTitle).toText()),
      "Quavimo  by:Brumlet");
#if defined(QUAVIMO_HAVE_PLAYER)
  EXPECT_EQ(player->uiMode(), "None");
  EXPECT_EQ(player->playCount(), 9999999);
  const int volume = 100;
#else
  const int volume = 0;  // the stand-in host yields empty values
#endif
  EXPECT_EQ(player->volume(), volume);
  EXPECT_EQ(gui::getProperty(mainwin::kWindow, mainwin::kVolumeSlider, gui::kCaption).toInt(),
            volume);
  EXPECT_EQ(utf8(label(mainwin::kVolumeLabel)), "当前音量:" + std::to_string(volume) + "%");
  EXPECT_FALSE(visible(mainwin::kVolumeLabel));
  EXPECT_GT(hotkeyNextId, 0);
  EXPECT_GT(hotkeyPauseId, 0);
  EXPECT_NE(hotkeyNextId, hotkeyPauseId);

  // The first request started from the handler and played its video.
  ASSERT_TRUE(demo::pumpUntil([] { return runningRequests() == 0; }));
  ASSERT_FALSE(demo::log().empty());
  EXPECT_EQ(demo::log()[0].host, "feed.quavimo.test");
  EXPECT_FALSE(visible(mainwin::kStartPicture));
#if defined(QUAVIMO_HAVE_PLAYER)
  EXPECT_EQ(player->URL(), sharedText(playUrl));
  // Space pauses, whichever window has the focus.
  ASSERT_TRUE(demo::pumpUntil([] { return playState() == 3; })) << playState();
  // Not QProcess: its clone-based spawn trips the thread checker's fork handling.
  ASSERT_EQ(std::system("xdotool key space"), 0);
  EXPECT_TRUE(demo::pumpUntil([] { return playState() == 2; })) << playState();
#endif
  // Right asks for the next video.
  demo::clearLog();
  ASSERT_EQ(std::system("xdotool key Right"), 0);
  EXPECT_TRUE(demo::pumpUntil([] { return !demo::log().empty(); }));
  ASSERT_TRUE(demo::pumpUntil([] { return runningRequests() == 0; }));
  EXPECT_EQ(demo::log()[0].host, "feed.quavimo.test");
}

}  // namespace
