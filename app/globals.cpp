/*
 * Holds the program's shared globals and their lifetime. programEntry starts the GUI runtime,
 * binds handler names, loads the window templates, creates the three owned objects, makes
 * releaseGlobals the exit routine, and only then shows the main window and runs the message loop.
 * releaseGlobals stops request workers (and downloads, when the browser is built in) before it
 * clears anything, so no worker writes into a freed document. sharedText and recordDocText hand
 * the UI thread copies taken under the same mutex the workers write under.
 */
#include "app/globals.h"

#include <fstream>
#include <sstream>

#include "app/comments.h"
#include "app/docking.h"
#include "app/list_sort.h"
#include "app/main_window.h"
#include "app/requests.h"
#include "app/window_ids.h"
#include "platform/gui/gui.h"

#if defined(QUAVIMO_HAVE_BROWSER)
#include "browser/browser.h"
#include "platform/htmlview/download.h"
#endif

Text currentShareUrl;
Text currentAwemeId;
Text videoInfoText;
std::unique_ptr<ScriptJson> recordDoc;
Text playUrl;
std::unique_ptr<MediaPlayerHost> player;
Text commentsText;
Text commentCount;
Text lastResponseText;
std::unique_ptr<ScriptJson> apiDoc;
Text detailsShareUrl;
Text authorText;
std::int32_t hotkeyNextId = 0;
std::int32_t hotkeyPauseId = 0;
std::int32_t mainDx = 0;
std::int32_t mainLastLeft = 0;
std::int32_t mainDy = 0;
std::int32_t mainLastTop = 0;

std::mutex sharedStateMutex;

// The copy is made inside the lock, so a caller never reads a text while a worker assigns it.
Text sharedText(const Text& variable) {
  std::lock_guard lock(sharedStateMutex);
  return variable;
}

Text recordDocText(const Text& path) {
  std::lock_guard lock(sharedStateMutex);
  // recordDoc is null before createGlobalObjects and after releaseGlobals; a read then gives an
  // empty text instead of failing.
  return recordDoc ? recordDoc->getText(path) : Text();
}

void createGlobalObjects() {
  recordDoc = std::make_unique<ScriptJson>();
  player = std::make_unique<MediaPlayerHost>();
  apiDoc = std::make_unique<ScriptJson>();
}

void releaseGlobals() {
  // Workers still running would write into what goes next.
  cancelAndJoinRequests();
#if defined(QUAVIMO_HAVE_BROWSER)
  // Downloads still running end now (their part files removed), while their libraries last.
  htmlview::cancelDownloadsAndWait(std::chrono::seconds(2));
#endif
  // The lock comes only after the joins above: a worker blocked on it while this thread waited for
  // that worker would never finish.
  std::lock_guard lock(sharedStateMutex);
  currentShareUrl.clear();
  currentAwemeId.clear();
  videoInfoText.clear();
  recordDoc.reset();
  playUrl.clear();
  player.reset();
  commentsText.clear();
  commentCount.clear();
  lastResponseText.clear();
  apiDoc.reset();
  detailsShareUrl.clear();
  authorText.clear();
}

// Each name here must match a handler name in windows.json, and binding happens before
// programEntry loads the templates.
void registerWindowHandlers() {
  gui::registerHandler("onMainWindowCreated", onMainWindowCreated);
  gui::registerHandler("onMainWindowClosing", onMainWindowClosing);
  gui::registerHandler("onMainWindowMoved", onMainWindowMoved);
  gui::registerHandler("onNextVideo", onNextVideo);
  gui::registerHandler("onDownloadButton", onDownloadButton);
  gui::registerHandler("onCommentsButton", onCommentsButton);
  gui::registerHandler("onStartPictureClicked", onStartPictureClicked);
  gui::registerHandler("onVolumeSlider", onVolumeSlider);
  gui::registerHandler("onHotkey", onHotkey);
  gui::registerHandler("onHintLabelClicked", onHintLabelClicked);
  gui::registerHandler("onCommentsWindowCreated", onCommentsWindowCreated);
  gui::registerHandler("onCommentsWindowMoved", onCommentsWindowMoved);
  gui::registerHandler("onAuthorWindowCreated", onAuthorWindowCreated);
}

bool loadWindowTemplates(const std::string& folder) {
#if defined(QUAVIMO_HAVE_BROWSER)
  // The browser component's type must be known before a template names it.
  static const bool registered = [] {
    registerBrowserLibrary();
    return true;
  }();
  (void)registered;
  return gui::loadTemplates(folder + "/windows.json");
#else
  // Without the browser library its component type is unknown: leave that one line out.
  std::ifstream in(folder + "/windows.json", std::ios::binary);
  if (!in) return false;
  std::string kept, line;
  while (std::getline(in, line)) {
    // The filter works line by line: any line naming that component type is dropped whole, so the
    // template must keep that component on one line.
    if (line.find("\"互联网浏览器\"") == std::string::npos) kept += line + "\n";
  }
  return gui::loadTemplatesFromText(kept, folder);
#endif
}

int programEntry() {
  gui::startRuntime();
  registerWindowHandlers();
  loadWindowTemplates();  // unreadable templates make the start window's load fail below
  createGlobalObjects();
  gui::setExitRoutine(releaseGlobals);
  gui::loadStartWindow(mainwin::kWindow);
  gui::runMessageLoop();
  return 0;
}
