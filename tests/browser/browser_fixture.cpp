#include "tests/browser/browser_fixture.h"

#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "platform/gui/library.h"
#include "platform/htmlview/download.h"
#include "tests/support/child_process.h"
#include "tests/support/pump.h"

// Sanitizer settings of this test program, merged under whatever ASAN_OPTIONS gives. The engine
// library (not built with the sanitizer) frees some of its objects through a base class of
// another size, which the size check takes for a fault of ours.
extern "C" const char* __asan_default_options() {
  return "suppressions=" ASAN_SUPPRESSIONS ":new_delete_type_mismatch=0";
}
// Caches that the system libraries under Qt and the engine keep until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libQt6WebEngineCore.so\n";
}

namespace browsertest {
namespace {

std::function<void(int, gui::Event&)>& reaction() {
  static std::function<void(int, gui::Event&)> r;
  return r;
}

std::intptr_t spyNotify(std::int32_t code, std::intptr_t p1, std::intptr_t p2) {
  if (code == gui::lib::kNotifyUnitGone) goneNotices().push_back({p1, p2});
  return gui::lib::runtimeNotify(code, p1, p2);
}

std::string gRoot, gLog;
int gPort = 0;

const char* const kTemplate = R"({ "windows": [
  { "name": "BrowserHolder", "id": 3001, "unit": 3002, "x": 40, "y": 40, "width": 640,
    "height": 480, "title": "browser",
    "components": [
      { "name": "互联网浏览器1", "type": "互联网浏览器", "id": 369182046, "x": 8, "y": 8,
        "width": 600, "height": 400, "events": {
          "0": "ev0", "1": "ev1", "2": "ev2", "3": "ev3", "4": "ev4", "5": "ev5", "6": "ev6",
          "7": "ev7", "8": "ev8", "9": "ev9", "10": "ev10", "11": "ev11", "12": "ev12",
          "13": "ev13", "14": "ev14", "15": "ev15", "16": "ev16", "17": "ev17" } } ] } ] })";

}  // namespace

std::vector<Fired>& fired() {
  static std::vector<Fired> f;
  return f;
}

void onEvent(std::function<void(int, gui::Event&)> react) {
  reaction() = std::move(react);
}

std::vector<std::pair<std::intptr_t, std::intptr_t>>& goneNotices() {
  static std::vector<std::pair<std::intptr_t, std::intptr_t>> n;
  return n;
}

bool pumpUntil(const std::function<bool()>& done, int ms) {
  return testsupport::pumpEventsUntil(done, ms);
}

const Fired* findEvent(int index, const std::string& text) {
  for (const Fired& f : fired()) {
    if (f.index != index) continue;
    if (text.empty()) return &f;
    for (const std::string& t : f.texts)
      if (t.find(text) != std::string::npos) return &f;
  }
  return nullptr;
}

int countEvents(int index) {
  int n = 0;
  for (const Fired& f : fired()) n += f.index == index;
  return n;
}

void PageServer::start() {
  if (gPort) return;
  static QTemporaryDir dir;
  gRoot = dir.path().toStdString() + "/root";
  gLog = dir.path().toStdString() + "/requests.log";
  QDir().mkpath(QString::fromStdString(gRoot));
  QDir pages(QStringLiteral(PAGES_DIR));
  for (const QString& name : pages.entryList(QDir::Files))
    QFile::copy(pages.filePath(name), QString::fromStdString(gRoot) + "/" + name);
  // Its input stays open until this process ends, and so does the server.
  static testsupport::Child server = testsupport::startChild({"python3", PAGE_SERVER, gRoot, gLog});
  ASSERT_GT(server.pid, 0);
  std::atexit([] { ::kill(server.pid, SIGTERM); });
  FILE* f = server.fromChild;
  int port = 0;
  ASSERT_TRUE(f && std::fscanf(f, "port=%d", &port) == 1);
  std::fclose(f);
  gPort = port;
}

std::string PageServer::url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(gPort) + "/" + path;
}

std::vector<std::string> PageServer::requests() {
  std::vector<std::string> out;
  QFile f(QString::fromStdString(gLog));
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (!line.isEmpty()) out.push_back(line.toStdString());
  return out;
}

std::string PageServer::root() {
  return gRoot;
}

void BrowserTest::SetUpTestSuite() {
  static bool done = false;
  if (done) return;
  done = true;
  // Before anything reads the settings: downloads go to a folder of this run.
  static QTemporaryDir downloads;
  setenv("QUAVIMO_DOWNLOAD_DIR", (downloads.path() + "/saved").toUtf8().constData(), 1);
  gui::RuntimeOptions options;
  options.changeToProgramFolder = false;
  options.fatalErrorBox = false;
  gui::startRuntime(options);
  registerBrowserLibrary();
  // Watch the notices on their way to the runtime.
  OnRuntimeMessage(1, reinterpret_cast<std::intptr_t>(&spyNotify), 0);
  for (int i = 0; i < 18; ++i) {
    gui::registerHandler("ev" + std::to_string(i), [i](gui::Event& e) {
      Fired f;
      f.index = i;
      f.argCount = e.argCount;
      f.byRef = e.byRef;
      for (int a = 0; a < e.argCount; ++a) f.args[a] = e.args[a];
      // By-reference texts are alive only while the handler runs.
      bool textEvent = i == 0 || i == 2 || i == 6 || i == 7 || i == 8;
      if (textEvent)
        for (int a = 0; a < e.argCount; ++a)
          if ((e.byRef >> a) & 1)
            f.texts.push_back(*reinterpret_cast<const char* const*>(e.args[a]));
      fired().push_back(f);
      if (reaction()) reaction()(i, e);
    });
  }
  ASSERT_TRUE(gui::loadTemplatesFromText(kTemplate));
  PageServer::start();
}

void BrowserTest::SetUp() {
  fired().clear();
  goneNotices().clear();
  onEvent(nullptr);
  ASSERT_TRUE(gui::loadWindow(kWindow));
  view = static_cast<CViewHtml*>(gui::lib::unitObject(kWindow, kBrowser));
  ASSERT_NE(view, nullptr);
}

void BrowserTest::TearDown() {
  onEvent(nullptr);
  bool engineRan = gui::isWindowLoaded(kWindow, kWindowUnit) && view && view->IsEngineStarted();
  if (gui::isWindowLoaded(kWindow, kWindowUnit)) gui::destroyWindow(kWindow, kWindowUnit);
  pumpUntil([] { return !gui::isWindowLoaded(kWindow, kWindowUnit); });
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // No transfer thread may outlive the test program.
  pumpUntil([] { return htmlview::runningDownloads() == 0; });
  // The engine takes its page down in steps of its own; the process must not end in between.
  if (engineRan) pumpUntil([] { return false; }, 500);
}

void BrowserTest::navigate(const std::string& url, const std::string& headers) {
  using gui::lib::CommandArg;
  if (headers.empty())
    gui::lib::callCommand(&NavigateCommand,
                          {CommandArg::component(kWindow, kBrowser), CommandArg::string(url)});
  else
    gui::lib::callCommand(&NavigateCommand,
                          {CommandArg::component(kWindow, kBrowser), CommandArg::string(url),
                           CommandArg::none(), CommandArg::none(), CommandArg::string(headers)});
}

}  // namespace browsertest
