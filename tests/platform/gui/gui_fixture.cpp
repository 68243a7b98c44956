/*
 * Starts one GUI runtime per test process and records every call to a named handler so tests can
 * check them. setUpRuntime starts the runtime once, registers each handler name with a closure
 * that calls record, and loads the template. record appends an entry to the shared event log, then
 * runs any extra behaviour a test attached through onHandler. GuiTest::SetUp empties the log and
 * the extras before each test, and TearDown destroys the loaded windows and pumps events until
 * they are gone.
 */
#include "tests/platform/gui/gui_fixture.h"

#include <map>

#include "tests/platform/gui/test_library.h"
#include "tests/support/pump.h"

// Sanitizer settings of this test program, merged under whatever ASAN_OPTIONS gives.
extern "C" const char* __asan_default_options() {
  // ASAN_SUPPRESSIONS must expand to a string literal, because it is joined to the prefix by
  // adjacent-literal concatenation.
  return "suppressions=" ASAN_SUPPRESSIONS;
}
// Caches that the system libraries under Qt keep until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  // Each newline-separated entry suppresses leaks whose stack passes through the named library.
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace guitest {
namespace {

// Keyed by handler name, so it holds at most one extra per name; a second onHandler for the same
// name replaces the first.
std::map<std::string, std::function<void(gui::Event&)>>& extras() {
  static std::map<std::string, std::function<void(gui::Event&)>> m;
  return m;
}

// Window ids and units, and component ids, match the constants in gui_fixture.h. Each event value
// names a handler that setUpRuntime registers.
const char* const kTemplate = R"({
  "windows": [
    { "name": "Main", "id": 1001, "unit": 2001, "x": 100, "y": 120, "width": 640, "height": 480,
      "title": "测试窗口",
      "events": { "created": "mainCreated", "positionChanged": "mainMoved",
                  "willBeDestroyed": "mainClosing" },
      "components": [
        { "name": "标签1", "type": "标签", "id": 10, "x": 8, "y": 8, "width": 200, "height": 40,
          "caption": "初始", "events": { "leftButtonDown": "labelDown", "feedback": "feedback" } },
        { "name": "图片框1", "type": "图片框", "id": 11, "x": 220, "y": 8, "width": 16, "height": 16 },
        { "name": "外形框1", "type": "外形框", "id": 12, "x": 8, "y": 60, "width": 100, "height": 80 },
        { "name": "图片框2", "type": "图片框", "id": 13, "parent": 12, "x": 0, "y": 0,
          "width": 8, "height": 8, "picture": "anim.gif" },
        { "name": "超级列表框1", "type": "超级列表框", "id": 14, "x": 120, "y": 60, "width": 400,
          "height": 300, "columns": [ { "caption": "i", "width": 30 },
                                      { "caption": "名字", "width": 50 },
                                      { "caption": "获赞", "width": 50 } ] },
        { "name": "窗口EX1", "type": "窗口EX", "id": 15, "x": 0, "y": 0, "width": 48, "height": 48 },
        { "name": "按钮EX1", "type": "按钮EX", "id": 16, "x": 8, "y": 380, "width": 80, "height": 30,
          "caption": "按钮", "events": { "0": "kitButton" } },
        { "name": "标签EX1", "type": "标签EX", "id": 17, "x": 100, "y": 380, "width": 120,
          "height": 24 },
        { "name": "滑块条EX1", "type": "滑块条EX", "id": 18, "x": 230, "y": 380, "width": 128,
          "height": 16, "events": { "0": "slider" } },
        { "name": "测试组件1", "type": "测试组件", "id": 19, "x": 530, "y": 8, "width": 60,
          "height": 40, "settings": "AQAAAAcAAAA=",
          "events": { "0": "unitEvent" } }
      ] },
    { "name": "Second", "id": 1002, "unit": 2002, "x": 300, "y": 300, "width": 200, "height": 150,
      "events": { "created": "secondCreated", "positionChanged": "secondMoved",
                  "willBeDestroyed": "secondClosing" },
      "components": [
        { "name": "标签1", "type": "Label", "id": 10, "x": 4, "y": 4, "width": 100, "height": 20 } ] },
    { "name": "Modal", "id": 1003, "unit": 2003, "x": 50, "y": 50, "width": 200, "height": 100,
      "events": { "created": "modalCreated" }, "components": [] }
  ] })";

void record(const std::string& name, gui::Event& e) {
  std::string entry = name + ":";
  // Arguments {7,7,2} give "labelDown:7,7,2"; a handler with no arguments gives "labelDown:".
  for (int i = 0; i < e.argCount; ++i) entry += (i ? "," : "") + std::to_string(e.args[i]);
  eventLog().push_back(entry);
  auto it = extras().find(name);
  if (it != extras().end() && it->second) {
    // The copy keeps the callable alive if it calls onHandler for its own name, which reassigns
    // the map entry while it runs.
    auto extra = it->second;  // the extra may replace itself
    extra(e);
  }
}

}  // namespace

std::vector<std::string>& eventLog() {
  static std::vector<std::string> log;
  return log;
}

void onHandler(const std::string& name, std::function<void(gui::Event&)> extra) {
  extras()[name] = std::move(extra);
}

void setUpRuntime() {
  static bool done = false;
  if (done) return;
  // done is set before the work, so a failing ASSERT below, which returns only from this function,
  // never makes later tests repeat the setup.
  done = true;
  gui::RuntimeOptions options;
  options.changeToProgramFolder = false;
  options.fatalErrorBox = false;
  gui::startRuntime(options);
  registerTestLibrary();
  for (const char* name :
       {"mainCreated", "mainMoved", "mainClosing", "labelDown", "feedback", "kitButton", "slider",
        "unitEvent", "secondCreated", "secondMoved", "secondClosing", "modalCreated"}) {
    std::string n = name;
    // n is captured by value because the closure outlives this loop iteration.
    gui::registerHandler(n, [n](gui::Event& e) { record(n, e); });
  }
  ASSERT_TRUE(gui::loadTemplatesFromText(kTemplate, FIXTURE_DIR));
}

bool pumpUntil(const std::function<bool()>& done, int ms) {
  return testsupport::pumpEventsUntil(done, ms);
}

void GuiTest::SetUp() {
  setUpRuntime();
  eventLog().clear();
  extras().clear();
}

void GuiTest::TearDown() {
  extras().clear();
  for (auto [w, u] : {std::pair{kMain, kMainUnit}, {kSecond, kSecondUnit}, {kModal, kModalUnit}})
    if (gui::isWindowLoaded(w, u)) gui::destroyWindow(w, u);
  // Destroys are carried out later by the event loop, so the main and second windows are still
  // loaded until events are pumped.
  pumpUntil([] {
    return !gui::isWindowLoaded(kMain, kMainUnit) && !gui::isWindowLoaded(kSecond, kSecondUnit);
  });
  // Flushes widgets queued with deleteLater, so they are gone before the next test starts.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace guitest
