// The player host as the program uses it: the control in an "AtlAxWin" window inside a shape
// box of a runtime window (needs $DISPLAY; scripts/xvfb-env.sh gives one). From the URL write
// to the first frame while the previous address plays, and the threads left running after the
// switch compared with while one address plays (extra_threads: a decoder left behind keeps its
// threads, so it must stay 0).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/mpv_cli.h"
#include "platform/gui/gui.h"
#include "platform/mediaplayer/ax_host.h"
#include "player/media_player_host.h"
#include "tests/platform/mediaplayer/media_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* const kTemplate = R"({ "windows": [
  { "name": "BenchWindow", "id": 5001, "unit": 6001, "x": 60, "y": 60, "width": 420,
    "height": 320, "components": [
      { "name": "外形框1", "type": "外形框", "id": 10, "x": 10, "y": 10, "width": 400,
        "height": 300 } ] } ] })";

int threadCount() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Keeps the UI thread's events flowing while waiting.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void BM_HostSwitchToNextUrl(benchmark::State& state) {
  if (!benchmpv::hasDisplay()) {
    state.SkipWithError("no X display");
    return;
  }
  testmedia::ServedSample sample(QUAVIMO_MEDIA_DIR);
  if (sample.video.empty() || !sample.server.ok()) {
    state.SkipWithError("no sample video");
    return;
  }
  gui::RuntimeOptions options;
  options.changeToProgramFolder = false;
  options.fatalErrorBox = false;
  gui::startRuntime(options);
  mediaplayer::setHostedAudioOutput(mediaplayer::AudioOutput::None);
  if (!gui::loadTemplatesFromText(kTemplate) || !gui::loadWindow(5001)) {
    state.SkipWithError("no window");
    return;
  }
  MediaPlayerHost player;
  player.create(gui::windowHandle(5001, 10), 0, 0, 400, 300);
  player.uiMode(Text("None"));
  player.playCount(9999999);

  // One load until the first frame; negative when none came.
  auto load = [&](const std::string& path) {
    auto seen = mediaplayer::firstFrameCount(player.control);
    auto t0 = Clock::now();
    player.URL(sample.server.url(path));
    bool shown =
        pumpUntil([&] { return mediaplayer::firstFrameCount(player.control) > seen; }, 10s);
    return shown ? std::chrono::duration<double>(Clock::now() - t0).count() : -1.0;
  };
  if (load("/first.mp4") < 0) {
    state.SkipWithError("no first frame");
    return;
  }
  pumpUntil([&] { return player.currentPosition() > 0.5; }, 5s);  // all its threads run
  const int playingOne = threadCount();
  int n = 0;
  for (auto _ : state) {
    double s = load("/v" + std::to_string(n++ % 2) + ".mp4");
    if (s < 0) {
      state.SkipWithError("no first frame");
      break;
    }
    state.SetIterationTime(s);
  }
  // Replaced decoders wind down in the background: allow them a moment.
  pumpUntil([&] { return threadCount() <= playingOne; }, 3s);
  state.counters["extra_threads"] = threadCount() - playingOne;
  player.close();
  gui::destroyWindow(5001, 6001);
  pumpUntil([] { return !gui::isWindowLoaded(5001, 6001); }, 3s);
}

BENCHMARK(BM_HostSwitchToNextUrl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
