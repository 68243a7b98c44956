/*
 * Runs the demo service as a child process once per test process and points the program at it
 * through environment variables read from the service's ready file, then starts the GUI runtime.
 * AppTest resets the program's globals, windows and downloads before each test and reloads the
 * main window. The log, failure-rule and feed helpers all go through control, which sends a
 * request to the service's control paths and turns the UTF-8 answer into GBK text. pumpUntil
 * drives the GUI message loop while a test waits, and runRequest uses it to wait until no request
 * is running.
 */
#include "tests/app/demo.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/globals.h"
#include "app/list_sort.h"
#include "app/requests.h"
#include "app/window_ids.h"
#include "foundation/script_json.h"
#include "platform/codepage/codepage.h"
#include "platform/gui/gui.h"
#include "web/code_pages.h"
#include "web/com_request.h"

// Sanitizer settings of the program's tests, merged under whatever ASAN_OPTIONS gives: the
// same third-party reports the GUI runtime's tests suppress.
extern "C" const char* __asan_default_options() {
  // ASAN_SUPPRESSIONS is pasted into the literal at compile time by string concatenation.
  return "suppressions=" ASAN_SUPPRESSIONS;
}
extern "C" const char* __lsan_default_suppressions() {
  // Caches the system libraries under Qt keep until the process ends, and libmpv's own.
  return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libmpv.so\n";
}

namespace demo {
namespace {

// Zero means not started; ensureStarted returns at once while it is nonzero, and stopService sets
// it back to zero.
pid_t gPid = 0;
int gHttpPort = 0;
std::string gUrl;
std::string gFolder;  // the process's own temporary folder (the service's ready file)

// Registered with atexit: it terminates the service, reaps it so no zombie is left, then removes
// the temporary folder, ignoring any error.
void stopService() {
  if (gPid > 0) {
    kill(gPid, SIGTERM);
    waitpid(gPid, nullptr, 0);
    gPid = 0;
  }
  if (!gFolder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
    gFolder.clear();
  }
}

// "export NAME='value'" lines.
std::string envValue(const std::string& text, const std::string& name) {
  // For "export A='b c'" and name "A" the result is "b c"; a missing name gives an empty string,
  // and a missing closing quote gives the rest of the text.
  const std::string key = "export " + name + "='";
  auto at = text.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return text.substr(at, text.find('\'', at) - at);
}

Text control(const std::string& path, HttpMethod method, const std::string& body = {}) {
  // The answer is converted so callers can parse it like the program's own GBK texts.
  Bytes answer = requestViaComObject(gUrl + path, method, body);
  return utf8ToGbk(answer);
}

}  // namespace

std::string Request::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    // Comparing sizes first keeps std::equal from reading past the end of name; "content-type"
    // matches "Content-Type", and the first match wins.
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return {};
}

Text gbk(const std::string& utf8Text) {
  // Both conversions go through wide strings, because codepage converts only to and from wide
  // text.
  return cp::wideToGbk(cp::utf8ToWide(utf8Text));
}

std::string utf8(const Text& gbkText) {
  return cp::wideToUtf8(cp::gbkToWide(gbkText));
}

void ensureStarted() {
  if (gPid) return;
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("quavimo-app-test-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(dir);
  gFolder = dir;
  const std::string ready = dir + "/ready.env";
  gPid = fork();
  if (gPid == 0) {
    // The child gets SIGTERM when the test process dies, so no service is left behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // no stray service when a test process dies
    execlp("python3", "python3", DEMO_SERVICE, "--test", "--play-base", "loopback", "--data-dir",
           DEMO_MEDIA_DIR, "--ready-file", ready.c_str(), static_cast<char*>(nullptr));
    // _exit, unlike exit, skips the inherited atexit handlers and buffers if exec fails.
    _exit(127);
  }
  std::atexit(stopService);
  std::string env;
  // The media are made on the first start.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMustComeMs);
  // Polls the ready file every 100 ms until it has content or kMustComeMs runs out.
  while (env.empty() && std::chrono::steady_clock::now() < end) {
    std::ifstream in(ready);
    std::stringstream s;
    s << in.rdbuf();
    env = s.str();
    if (env.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // On failure this returns from ensureStarted only, before any variable is set.
  ASSERT_FALSE(env.empty()) << "the demo service did not start";
  setenv("QUAVIMO_CONNECT_TO", envValue(env, "QUAVIMO_CONNECT_TO").c_str(), 1);
  setenv("QUAVIMO_CA_FILE", envValue(env, "QUAVIMO_CA_FILE").c_str(), 1);
  // The download button never saves into the user's own folder.
  setenv("QUAVIMO_DOWNLOAD_DIR", (dir + "/downloads").c_str(), 1);
  // A missing port reads as 0.
  gHttpPort = std::atoi(envValue(env, "QUAVIMO_DEMO_HTTP_PORT").c_str());
  gUrl = envValue(env, "QUAVIMO_DEMO_URL");
  gui::RuntimeOptions options;
  options.changeToProgramFolder = false;
  options.fatalErrorBox = false;
  gui::startRuntime(options);
}

void AppTest::SetUpTestSuite() {
  ensureStarted();
  // A function-local static runs this setup once per process, however many suites call it.
  static bool once = [] {
    registerWindowHandlers();
    gui::registerHandler("onMainWindowCreated", [] {});
    EXPECT_TRUE(loadWindowTemplates(APP_TEMPLATES));
    return true;
  }();
  (void)once;
}

void AppTest::SetUp() {
  // Each test starts from the program's state after its start, whatever the test before it
  // left: runs or downloads still going, the globals released by the exit routine (which also
  // refuses later requests), windows moved or closed, a video's texts, files downloaded.
  clearFailures();  // a held answer would keep its run waiting
  // The globals are released before new ones are created, and requests are accepted again because
  // the exit routine refuses them.
  releaseGlobals();
  acceptRequests();
  sortWindowId = sortControlId = sortAscending = sortColumn = sortKind = arrowColumn = 0;
  hotkeyNextId = hotkeyPauseId = 0;
  mainDx = mainLastLeft = mainDy = mainLastTop = 0;
  createGlobalObjects();
  const std::pair<gui::WindowId, gui::UnitId> windows[] = {
      {authorwin::kWindow, authorwin::kOwnUnit},
      {commentswin::kWindow, commentswin::kOwnUnit},
      {mainwin::kWindow, mainwin::kOwnUnit}};
  for (const auto& [window, unit] : windows) {
    if (gui::isWindowLoaded(window, unit)) gui::destroyWindow(window, unit);
  }
  // Window destruction completes only as messages are processed, so the loop pumps until none of
  // the three windows is loaded.
  ASSERT_TRUE(pumpUntil([&] {
    return std::none_of(std::begin(windows), std::end(windows),
                        [](const auto& w) { return gui::isWindowLoaded(w.first, w.second); });
  }));
  std::error_code ignored;
  // If the download folder does not exist, the error code just ends the loop.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::getenv("QUAVIMO_DOWNLOAD_DIR"), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  pinFeed({});
  clearLog();
  ASSERT_TRUE(gui::loadWindow(mainwin::kWindow));
}

Text AppTest::label(int id) {
  return gui::getProperty(mainwin::kWindow, id, gui::kCaption).toText();
}

int httpPort() {
  return gHttpPort;
}

std::vector<Request> log() {
  ScriptJson doc;
  doc.parse(control("/__log", kHttpGet));
  std::vector<Request> out;
  // The log is a top-level array, and each entry's fields are read by path, such as
  // "[0].headers[1][0]" for a header's name.
  const int n = doc.memberCount();
  for (int i = 0; i < n; ++i) {
    const Text at = "[" + std::to_string(i) + "]";
    Request r;
    r.method = utf8(doc.getText(at + ".method"));
    r.host = utf8(doc.getText(at + ".host"));
    r.target = utf8(doc.getText(at + ".target"));
    r.body = utf8(doc.getText(at + ".body"));
    r.status = static_cast<int>(doc.getNumber(at + ".status"));
    const int h = doc.memberCount(at + ".headers");
    for (int k = 0; k < h; ++k) {
      const Text hk = at + ".headers[" + std::to_string(k) + "]";
      r.headers.emplace_back(utf8(doc.getText(hk + "[0]")), utf8(doc.getText(hk + "[1]")));
    }
    out.push_back(std::move(r));
  }
  return out;
}

void clearLog() {
  control("/__log", kHttpDelete);
}

void addFailure(const std::string& ruleJson) {
  control("/__fail", kHttpPost, ruleJson);
}

void clearFailures() {
  control("/__fail", kHttpDelete);
}

void pinFeed(const std::vector<std::string>& ids) {
  std::string body = "{";
  if (!ids.empty()) {
    body += "\"order\":[";
    // For {"a","b"} the body becomes {"order":["a","b"]}; an empty list sends {}.
    for (std::size_t i = 0; i < ids.size(); ++i) body += (i ? ",\"" : "\"") + ids[i] + "\"";
    body += "]";
  }
  body += "}";
  control("/__feed", kHttpPost, body);
}

bool pumpUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is checked before the deadline, so it still counts when it turns true at the
  // last pass; messages are processed about every 2 ms.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    gui::processPendingMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void runRequest(std::function<void()> routine) {
  // A failed start returns at once without waiting.
  ASSERT_TRUE(startRequest(std::move(routine)));
  ASSERT_TRUE(pumpUntil([] { return runningRequests() == 0; }));
}

}  // namespace demo
