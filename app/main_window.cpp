/*
 * Handlers of the main window. Creation sets up the player in the video area, the volume slider
 * and label and the two hotkeys, then starts the first next-video run. Every "next" path goes
 * through onNextVideo, which starts a run that supersedes any older one and clears the comments
 * window if it is open. Play and pause go through togglePlayPause. Closing destroys the comments
 * window before the main window.
 */
#include "app/main_window.h"

#include "app/app_text.h"
#include "app/comments.h"
#include "app/globals.h"
#include "app/pipeline.h"
#include "app/requests.h"
#include "app/window_ids.h"
#include "platform/gui/gui.h"

#if defined(QUAVIMO_HAVE_BROWSER)
#include "browser/browser.h"
#include "platform/gui/library.h"
#endif

namespace {

// Label text for a volume percentage: the fixed prefix, the number, then a percent sign, so 75
// gives the prefix followed by "75%".
Text volumeText(std::int64_t position) {
  return gbk("当前音量:") + rt::numberToText(static_cast<double>(position)) + "%";
}

}  // namespace

void onMainWindowCreated() {
  using namespace mainwin;
  gui::setProperty(kWindow, kSkinWindow, gui::kWindowTitle, gbk("Quavimo  by:Brumlet"));
  HWND area = gui::windowHandle(kWindow, kVideoArea);
  const auto width =
      static_cast<std::int32_t>(gui::getProperty(kWindow, kVideoArea, gui::kWidth).toInt());
  const auto height =
      static_cast<std::int32_t>(gui::getProperty(kWindow, kVideoArea, gui::kHeight).toInt());
  player->create(area, 0, 0, width, height);
  player->uiMode(Text("None"));
  player->volume(100);
  gui::setProperty(kWindow, kVolumeLabel, gui::kVisible, false);
  player->playCount(9999999);
  // The slider takes the player's volume, and the label is then built from the slider's caption,
  // so the label shows what the slider holds.
  gui::setProperty(kWindow, kVolumeSlider, gui::kCaption, player->volume());
  gui::setProperty(kWindow, kVolumeLabel, gui::kCaption,
                   volumeText(gui::getProperty(kWindow, kVolumeSlider, gui::kCaption).toInt()));
  HWND owner = gui::windowHandle(kWindow, kOwnUnit);
  HWND receiver = gui::windowHandle(kWindow, kHintLabel);
  hotkeyNextId = gui::registerHotkey(owner, receiver, 0, kKeyRight);
  hotkeyPauseId = gui::registerHotkey(owner, receiver, 0, kKeySpace);
  // The first video is requested as the last step, once the player and the hotkeys exist.
  onNextVideo();
}

void onNextVideo() {
  startRequest(nextVideoThread);
  // The previous video's comments are cleared and the loading picture is shown only when the
  // comments window is open.
  if (gui::isWindowLoaded(commentswin::kWindow, commentswin::kOwnUnit)) {
    emptyCommentList();
    gui::setProperty(commentswin::kWindow, commentswin::kLoadingPicture, gui::kVisible, true);
  }
}

void nextVideoThread() {
  loadNextVideo();
}

void onHotkey(std::int64_t number, std::int64_t) {
  // Any hotkey number other than the next one, the space key's included, toggles playback.
  if (number == hotkeyNextId) {
    onNextVideoHotkey();
  } else {
    togglePlayPause();
  }
}

void onNextVideoHotkey() {
  onNextVideo();
}

void togglePlayPause() {
  Text state = rt::numberToText(player->playState());
  // The state is compared as text: 2 leads to play, 3 leads to pause, and any other state leaves
  // the player as it is.
  if (state == "2") {
    player->play();
  } else if (state == "3") {
    player->pause();
  }
}

void onStartPictureClicked(std::int64_t, std::int64_t, std::int64_t) {
  togglePlayPause();
}

void onVolumeSlider() {
  using namespace mainwin;
  gui::setProperty(kWindow, kDownloadButton, gui::kVisible, false);
  gui::setProperty(kWindow, kVolumeLabel, gui::kVisible, true);
  player->volume(
      static_cast<std::int32_t>(gui::getProperty(kWindow, kVolumeSlider, gui::kCaption).toInt()));
  gui::setProperty(kWindow, kVolumeLabel, gui::kCaption,
                   volumeText(gui::getProperty(kWindow, kVolumeSlider, gui::kCaption).toInt()));
  gui::setProperty(kWindow, kDownloadButton, gui::kVisible, true);
  gui::setProperty(kWindow, kVolumeLabel, gui::kVisible, false);
}

void onDownloadButton() {
#if defined(QUAVIMO_HAVE_BROWSER)
  gui::lib::callCommand(
      NavigateCommand,
      {gui::lib::CommandArg::component(mainwin::kWindow, mainwin::kBrowser),
       gui::lib::CommandArg::string(sharedText(playUrl)), gui::lib::CommandArg::none(),
       gui::lib::CommandArg::none(), gui::lib::CommandArg::none()});
#endif
}

void onMainWindowClosing() {
  if (gui::isWindowLoaded(commentswin::kWindow, commentswin::kOwnUnit)) {
    gui::destroyWindow(commentswin::kWindow, commentswin::kOwnUnit);
  }
  gui::destroyWindow(mainwin::kWindow, mainwin::kOwnUnit);
}
