// GUI runtime figures: loading a window of 15 components, appending 1,000 list rows with a
// repaint after each, and a worker's property write round trip through the UI thread.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage/codepage.h"
#include "platform/gui/gui.h"
#include "platform/win32/ui_thread.h"

namespace {

// kWindow and kUnit must equal the window's id and unit in the template from start(). kList is
// component id 14 and kLabel is id 1, the first label.
constexpr gui::WindowId kWindow = 5001;
constexpr gui::UnitId kUnit = 6001;
constexpr gui::UnitId kList = 14;
constexpr gui::UnitId kLabel = 1;

// Cell text goes to the list as GBK, so UTF-8 literals pass through wide characters first.
Text gbk(const char* utf8) {
  return cp::wideToGbk(cp::utf8ToWide(utf8));
}

void start() {
  static bool done = false;
  if (done) return;
  done = true;
  gui::RuntimeOptions options;
  options.changeToProgramFolder = false;
  options.fatalErrorBox = false;
  gui::startRuntime(options);
  std::string components;
  // The list view is component 14 (index 13).
  const char* types[] = {"标签",   "标签",   "标签",     "标签",       "图片框",
                         "图片框", "外形框", "滑块条EX", "窗口EX",     "按钮EX",
                         "按钮EX", "按钮EX", "标签EX",   "超级列表框", "图片框"};
  // Lays the components out in a five-column grid: x = 8 + (i % 5) * 120 and y = 8 + (i / 5) *
  // 200. The list (i = 13) lands at x 368, y 408, is 600 wide, and is the only one with column
  // definitions.
  for (int i = 0; i < 15; ++i) {
    components +=
        std::string(i ? "," : "") + R"({"type": ")" + types[i] + R"(", "id": )" +
        std::to_string(i + 1) + R"(, "x": )" + std::to_string(8 + (i % 5) * 120) + R"(, "y": )" +
        std::to_string(8 + (i / 5) * 200) + R"(, "width": )" + std::to_string(i == 13 ? 600 : 110) +
        R"(, "height": 180, "caption": "初始化ing")" +
        (i == 13
             ? R"(, "columns": [{"caption":"i","width":30},{"caption":"用户ID","width":50},{"caption":"评论ID","width":50},{"caption":"昵称","width":80},{"caption":"评论内容","width":200},{"caption":"获赞","width":50}])"
             : "") +
        "}";
  }
  std::string json = R"({"windows": [{"id": 5001, "unit": 6001, "x": 50, "y": 50, "width": 666,
      "height": 775, "title": "bench", "components": [)" +
                     components + "]}]}";
  if (!gui::loadTemplatesFromText(json)) std::abort();
}

// Waits for the destroy to finish and flushes deferred deletions, keeping teardown out of the next
// timed load.
void unload() {
  gui::destroyWindow(kWindow, kUnit);
  while (gui::isWindowLoaded(kWindow, kUnit)) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_LoadWindowOf15Components(benchmark::State& state) {
  start();
  for (auto _ : state) {
    gui::loadWindow(kWindow);
    state.PauseTiming();
    unload();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadWindowOf15Components)->Unit(benchmark::kMillisecond);

void BM_Append1000RowsRepaintingEach(benchmark::State& state) {
  start();
  gui::loadWindow(kWindow);
  for (auto _ : state) {
    // Clearing first makes every iteration append 1,000 rows to an empty list.
    gui::listview::deleteAllRows(kWindow, kList);
    for (int i = 1; i <= 1000; ++i) {
      // The returned row index is used to address columns 1 to 5 of the six.
      int row = gui::listview::insertRow(kWindow, kList, -1, rt::intToText(i));
      for (int col = 1; col <= 5; ++col)
        gui::listview::setCellText(kWindow, kList, row, col, gbk("评论内容"));
      // A repaint after every row puts 1,000 repaints in each timed iteration.
      gui::repaintNow(kWindow, kList);
    }
  }
  unload();
}
BENCHMARK(BM_Append1000RowsRepaintingEach)->Unit(benchmark::kMillisecond)->Iterations(3);

// The UI thread idles in its event loop while a worker writes a label caption 2,000 times;
// the counters give the median and the 99th percentile of one write's round trip.
void BM_WorkerPropertyWriteRoundTrip(benchmark::State& state) {
  start();
  gui::loadWindow(kWindow);
  // Filled only by the worker while the UI thread sits in loop.exec(), and read only after join().
  std::vector<double> micros;
  for (auto _ : state) {
    // Keeps the UI thread serving events so the worker's writes can go through.
    QEventLoop loop;
    std::thread worker([&] {
      for (int i = 0; i < 2000; ++i) {
        // The timed span covers the setProperty call alone, not the sleep.
        auto t0 = std::chrono::steady_clock::now();
        gui::setProperty(kWindow, kLabel, gui::kCaption, rt::intToText(i));
        auto t1 = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        // The UI goes idle between writes, as it would between a worker's steps.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // Posted to the UI thread after the last write, so the loop ends only once all 2,000 writes
      // are done.
      uithread::post([&] { loop.quit(); });
    });
    loop.exec();
    worker.join();
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  // With one iteration there are 2,000 samples, so the median is index 1000 and p99 is index 1980
  // of the sorted list.
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  unload();
}
BENCHMARK(BM_WorkerPropertyWriteRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
