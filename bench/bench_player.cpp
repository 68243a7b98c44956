// From the "URL" write to the first frame: the player control against the mpv command-line
// player on the same loopback video. Arguments: 0 = video output off, 1 = drawn into an X11
// window (needs $DISPLAY). "Cold" makes a new player per load, "warm" reloads a running one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench/mpv_cli.h"
#include "platform/mediaplayer/mediaplayer.h"
#include "tests/platform/mediaplayer/media_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

testmedia::LoopbackServer& server() {
  static testmedia::LoopbackServer s(testmedia::sampleVideo(QUAVIMO_MEDIA_DIR));
  return s;
}

// An X11 window to draw into; 0 without a display.
unsigned long window() {
  static unsigned long id = benchmpv::x11Window();
  return id;
}

bool pickWindow(benchmark::State& state, unsigned long& wid) {
  wid = state.range(0) ? window() : 0;
  if (state.range(0) && !wid) {
    state.SkipWithError("no X display");
    return false;
  }
  if (!server().ok()) {
    state.SkipWithError("no sample video");
    return false;
  }
  return true;
}

// A new player finishes starting in the background; in the program the first address arrives
// long after the player was made, so both players get a moment before the clock starts.
void settle() {
  std::this_thread::sleep_for(200ms);
}

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One load on a control: the time from the write to the first frame, or a negative value.
double controlLoad(const com::ObjectRef& player, const std::string& url) {
  auto seen = mediaplayer::firstFrameCount(player);
  auto t0 = Clock::now();
  rt::put(player, "URL", Text(url));
  if (!mediaplayer::waitForFirstFrame(player, seen, 10s)) return -1;
  return secondsSince(t0);
}

void BM_ControlCold(benchmark::State& state) {
  unsigned long wid = 0;
  if (!pickWindow(state, wid)) return;
  for (auto _ : state) {
    auto player = mediaplayer::createPlayerControl(wid, mediaplayer::AudioOutput::None);
    settle();
    double s = player ? controlLoad(player, server().url()) : -1;
    if (s < 0) {
      state.SkipWithError("no first frame");
      break;
    }
    state.SetIterationTime(s);
  }
}

void BM_ControlWarm(benchmark::State& state) {
  unsigned long wid = 0;
  if (!pickWindow(state, wid)) return;
  auto player = mediaplayer::createPlayerControl(wid, mediaplayer::AudioOutput::None);
  if (!player || controlLoad(player, server().url("/first.mp4")) < 0) {
    state.SkipWithError("player did not start");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    double s = controlLoad(player, server().url("/v" + std::to_string(n++ % 2) + ".mp4"));
    if (s < 0) {
      state.SkipWithError("no first frame");
      break;
    }
    state.SetIterationTime(s);
  }
}

using benchmpv::MpvProcess;

void BM_MpvCliCold(benchmark::State& state) {
  unsigned long wid = 0;
  if (!pickWindow(state, wid)) return;
  for (auto _ : state) {
    MpvProcess mpv(wid);
    settle();
    double s = mpv.ok() ? mpv.load(server().url()) : -1;
    if (s < 0) {
      state.SkipWithError("mpv command-line player missing or no first frame");
      break;
    }
    state.SetIterationTime(s);
  }
}

void BM_MpvCliWarm(benchmark::State& state) {
  unsigned long wid = 0;
  if (!pickWindow(state, wid)) return;
  MpvProcess mpv(wid);
  if (!mpv.ok() || mpv.load(server().url("/first.mp4")) < 0) {
    state.SkipWithError("mpv command-line player missing or did not start");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    double s = mpv.load(server().url("/v" + std::to_string(n++ % 2) + ".mp4"));
    if (s < 0) {
      state.SkipWithError("no first frame");
      break;
    }
    state.SetIterationTime(s);
  }
}

void configure(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
}

BENCHMARK(BM_ControlCold)->Apply(configure);
BENCHMARK(BM_MpvCliCold)->Apply(configure);
BENCHMARK(BM_ControlWarm)->Apply(configure);
BENCHMARK(BM_MpvCliWarm)->Apply(configure);

}  // namespace

BENCHMARK_MAIN();
