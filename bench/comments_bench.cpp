// The comments of a video with 1,000 comments (50 pages from the demo service on loopback):
// the whole comments stage (fetch, parse, list, sort) on a request's worker while the UI thread
// runs its event loop, with the longest UI-thread stall as a counter; and fillCommentList of
// 1,000 rows, from a worker and on the UI thread. Needs a display (scripts/xvfb-env.sh).

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "app/comments.h"
#include "app/globals.h"
#include "app/requests.h"
#include "app/window_ids.h"
#include "platform/gui/gui.h"
#include "platform/objects.h"
#include "tests/app/demo.h"

namespace {

constexpr const char* kManyComments = "6589999999999999001";
// The demo service (with its test-only videos), the runtime, the program's windows without the
// player or a first request, and the comments window open.
void start() {
  static bool done = false;
  if (done) return;
  done = true;
  demo::ensureStarted();  // also starts the runtime
  registerWindowHandlers();
  gui::registerHandler("onMainWindowCreated", [] {});
  if (!loadWindowTemplates(APP_TEMPLATES)) std::abort();
  createGlobalObjects();
  gui::loadWindow(mainwin::kWindow);
  onCommentsButton();
  // The windows' first exposure and paint belong to the start, not to the first measured run.
  QEventLoop settle;
  QTimer::singleShot(300, &settle, &QEventLoop::quit);
  settle.exec();
}

// Runs the UI thread's event loop until every request has ended; the longest gap between two
// turns of a 1 ms timer, in milliseconds, is the longest stall.
double runUiUntilRequestsEnd() {
  QEventLoop loop;
  QTimer tick;
  auto last = std::chrono::steady_clock::now();
  double worst = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = std::chrono::steady_clock::now();
    worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
    if (runningRequests() == 0) loop.quit();
  });
  tick.start(1);
  loop.exec();
  return worst;
}

void BM_CommentsStage1000(benchmark::State& state) {
  start();
  double worst = 0;
  for (auto _ : state) {
    currentAwemeId = kManyComments;
    startRequest(runCommentsStage);
    worst = std::max(worst, runUiUntilRequestsEnd());
  }
  state.counters["rows"] = gui::listview::rowCount(commentswin::kWindow, commentswin::kList);
  state.counters["max_ui_stall_ms"] = worst;
}
BENCHMARK(BM_CommentsStage1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The list fill alone, from what the stage above left in recordDoc and commentCount.
void BM_FillCommentList1000Worker(benchmark::State& state) {
  start();
  double worst = 0;
  for (auto _ : state) {
    startRequest(fillCommentList);
    worst = std::max(worst, runUiUntilRequestsEnd());
  }
  state.counters["rows"] = gui::listview::rowCount(commentswin::kWindow, commentswin::kList);
  state.counters["max_ui_stall_ms"] = worst;
}
BENCHMARK(BM_FillCommentList1000Worker)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The fill the comments button makes, on the UI thread itself.
void BM_FillCommentList1000UiThread(benchmark::State& state) {
  start();
  for (auto _ : state) fillCommentList();
  state.counters["rows"] = gui::listview::rowCount(commentswin::kWindow, commentswin::kList);
}
BENCHMARK(BM_FillCommentList1000UiThread)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  registerPlatformObjects();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Leave before the runtime's windows are torn down at exit; the service ends with us.
  std::_Exit(0);
}
