// Browser component figures: loading a window with and without the component (the engine stays
// off until the first navigation), and that first navigation's engine start up to the
// document's completion.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <string>

#include "browser/browser.h"
#include "platform/gui/gui.h"
#include "platform/gui/library.h"

namespace {

// Must equal the ids in the template text from start(): windows 7001/8001 and 7002/8002. kBrowser
// is the browser component's id in 7002.
constexpr gui::WindowId kPlain = 7001, kWithBrowser = 7002;
constexpr gui::UnitId kPlainUnit = 8001, kBrowserUnit = 8002, kBrowser = 369182046;

// Set by the documentComplete handler and cleared before each navigation, so only that
// navigation's completion ends the wait.
bool gDocumentComplete = false;

void start() {
  // Every benchmark calls start(). This guard keeps the runtime start and the template load to
  // once per process.
  static bool done = false;
  if (done) return;
  done = true;
  gui::RuntimeOptions options;
  options.changeToProgramFolder = false;
  options.fatalErrorBox = false;
  gui::startRuntime(options);
  // Registered before loadTemplatesFromText, which reads a template holding the browser component.
  registerBrowserLibrary();
  gui::registerHandler("documentComplete", [] { gDocumentComplete = true; });
  // The main window's shape: a dozen components, plus the browser component in the second.
  std::string components;
  const char* types[] = {"标签",     "标签",   "标签",   "标签",   "图片框", "图片框", "外形框",
                         "滑块条EX", "窗口EX", "按钮EX", "按钮EX", "按钮EX", "标签EX"};
  // Builds thirteen entries with ids 1 to 13, placed 40 px apart. y runs from 8 (i = 0) to 488 (i
  // = 12). Every entry but the first is preceded by a comma.
  for (int i = 0; i < 13; ++i)
    components += std::string(i ? "," : "") + R"({"type": ")" + types[i] + R"(", "id": )" +
                  std::to_string(i + 1) + R"(, "x": 8, "y": )" + std::to_string(8 + i * 40) +
                  R"(, "width": 200, "height": 32, "caption": "text"})";
  // Starts with a comma because it follows the thirteen entries. Its event 6 calls the handler
  // registered above.
  std::string browser =
      R"(, {"type": "互联网浏览器", "id": 369182046, "x": 808, "y": 680, "width": 120,
           "height": 48, "events": {"6": "documentComplete"}})";
  // Only window 7002 adds the browser, so the two load benchmarks differ by that component alone.
  std::string json = R"({"windows": [
      {"id": 7001, "unit": 8001, "x": 50, "y": 50, "width": 666, "height": 775,
       "components": [)" +
                     components + R"(]},
      {"id": 7002, "unit": 8002, "x": 50, "y": 50, "width": 666, "height": 775,
       "components": [)" +
                     components + browser + "]}]}";
  if (!gui::loadTemplatesFromText(json)) std::abort();
}

// Pumps events until the window no longer reports loaded, then flushes deferred deletions so
// nothing of this load remains for the next one.
void unload(gui::WindowId window, gui::UnitId unit) {
  gui::destroyWindow(window, unit);
  while (gui::isWindowLoaded(window, unit)) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void loadWindow(benchmark::State& state, gui::WindowId window, gui::UnitId unit) {
  start();
  for (auto _ : state) {
    gui::loadWindow(window);
    state.PauseTiming();
    unload(window, unit);
    state.ResumeTiming();
  }
}

void BM_LoadMainWindowWithoutBrowser(benchmark::State& state) {
  loadWindow(state, kPlain, kPlainUnit);
}
BENCHMARK(BM_LoadMainWindowWithoutBrowser)->Unit(benchmark::kMillisecond);

void BM_LoadMainWindowWithBrowser(benchmark::State& state) {
  loadWindow(state, kWithBrowser, kBrowserUnit);
}
BENCHMARK(BM_LoadMainWindowWithBrowser)->Unit(benchmark::kMillisecond);

// Once per process: the engine starts at the first navigation only.
void BM_FirstNavigationEngineStart(benchmark::State& state) {
  start();
  for (auto _ : state) {
    gui::loadWindow(kWithBrowser);
    gDocumentComplete = false;
    QElapsedTimer timer;
    timer.start();
    gui::lib::callCommand(&NavigateCommand,
                          {gui::lib::CommandArg::component(kWithBrowser, kBrowser),
                           gui::lib::CommandArg::string("data:text/html,<p>start</p>")});
    // Polls in 5 ms event slices with 200 µs sleeps, for up to 30000 ms. On timeout the counter
    // reads about 30000 and no error is raised.
    while (!gDocumentComplete && timer.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::usleep(200);
    }
    // Measured from just before the navigate call. The benchmark's own time also includes the
    // window load above it.
    state.counters["engine_start_ms"] = static_cast<double>(timer.elapsed());
    state.PauseTiming();
    unload(kWithBrowser, kBrowserUnit);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstNavigationEngineStart)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
