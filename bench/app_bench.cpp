// The program's next-video run against the demo service on loopback: a whole run (without the
// player) against the same requests made one by one with plain curl, and the longest time the
// UI thread's queue went unserved while a run was going on. With the player: from the "next"
// handler to the first frame of the next video, against the sum of the run's requests made
// with curl and the mpv command-line player's first frame of the same video (needs a display).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/globals.h"
#include "app/main_window.h"
#include "app/pipeline.h"
#include "app/requests.h"
#include "app/window_ids.h"
#include "bench/mpv_cli.h"
#include "platform/gui/gui.h"
#include "platform/mediaplayer/mediaplayer.h"
#include "platform/objects.h"
#include "platform/winhttp/settings.h"
#include "tests/app/demo.h"

namespace {

using Clock = std::chrono::steady_clock;

void setUp() {
  static bool once = [] {
    registerPlatformObjects();
    demo::ensureStarted();
    registerWindowHandlers();
    gui::registerHandler("onMainWindowCreated", [] {});
    loadWindowTemplates(APP_TEMPLATES);
    createGlobalObjects();
    gui::loadWindow(1375797249);
    demo::pinFeed({"6581234567890123401"});
    return true;
  }();
  (void)once;
}

// One run; the longest single turn of the UI thread's queue while it ran.
double runOnce() {
  startRequest(loadNextVideo);
  double longest = 0;
  while (runningRequests() > 0) {
    const auto t0 = Clock::now();
    gui::processPendingMessages();
    longest =
        std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return longest;
}

void BM_PipelineRun(benchmark::State& state) {
  setUp();
  double longest = 0;
  for (auto _ : state) longest = std::max(longest, runOnce());
  state.counters["ui_longest_ms"] = longest;
}
BENCHMARK(BM_PipelineRun)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
  return size * n;
}

const std::string kVideoId = "6581234567890123401";

struct Req {
  std::string url;
  std::string body;
};

// The run's requests in its order, for the pinned video; the first kBeforePlayer come before
// the player is given the address.
const std::vector<Req>& runRequests() {
  static const std::string details =
      "http://info.quavimo.test/tools/douyin.php?act=getAwemeInFo&aweme_id=" + kVideoId;
  static const std::vector<Req> reqs = {
      {"https://feed.quavimo.test/api/dou-yin/recommend/?callback=showData&_=1532424115584", ""},
      {details, ""},
      {details, ""},
      {"https://nowm.quavimo.test/douyin",
       "{\"sourceURL\":\"https://share.quavimo.test/share/video/" + kVideoId +
           "/?region=CN&mid=31661&u_code=0&titleType=title\"}"},
      {"https://v.quavimo.test/nwm/" + kVideoId + "?ratio=540p&line=0", ""},
      {details, ""},
      {"http://info.quavimo.test/tools/douyin.php?act=getUserInfo&user_id=58291034671", ""},
      {"https://img.quavimo.test/aweme/100x100/tos-cn-avt-0015/4f1c2a9e8b7d40d1a3c5.jpeg", ""},
  };
  return reqs;
}
constexpr std::size_t kBeforePlayer = 5;

// Each request on a fresh curl handle, as a command-line curl would make it; the seconds each
// one took, or nothing when one failed (a failed request would make the sum look short).
std::vector<double> requestsOneByOne() {
  std::vector<double> took;
  for (const Req& r : runRequests()) {
    const auto t0 = Clock::now();
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    if (!r.body.empty()) curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.c_str());
    net::applySettings(c);
    const CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    if (code != CURLE_OK || status < 200 || status >= 400) return {};
    took.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return took;
}

void BM_RequestsOneByOne(benchmark::State& state) {
  setUp();
  for (auto _ : state) {
    if (requestsOneByOne().empty()) {
      state.SkipWithError("a request failed");
      break;
    }
  }
}
BENCHMARK(BM_RequestsOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(QUAVIMO_HAVE_PLAYER)

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Serves the UI thread until `done` holds or 20 s pass; the longest single turn goes into
// `longestMs`.
bool pumpUntil(const std::function<bool()>& done, double& longestMs) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    const auto t0 = Clock::now();
    gui::processPendingMessages();
    longestMs = std::max(longestMs, secondsSince(t0) * 1000);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The main window as the program makes it: its creation handler makes the player in the
// video area and starts the first run. False when no first frame came.
bool setUpWithPlayer() {
  static bool ok = [] {
    setUp();
    onMainWindowCreated();
    double ignored = 0;
    return pumpUntil(
        [] { return runningRequests() == 0 && mediaplayer::firstFrameCount(player->control) > 0; },
        ignored);
  }();
  return ok;
}

// One iteration: the program's next video to its first frame; then, with the program's player
// paused, the run's requests one by one with curl and the mpv command-line player's first frame
// of the same address. ratio = program / (curl sum + mpv), left out when mpv is missing.
void BM_NextVideoFirstFrame(benchmark::State& state) {
  if (!benchmpv::hasDisplay()) {
    state.SkipWithError("no X display");
    return;
  }
  if (!setUpWithPlayer()) {
    state.SkipWithError("the program's player showed no first frame");
    return;
  }
  using namespace mainwin;
  const int width = static_cast<int>(gui::getProperty(kWindow, kVideoArea, gui::kWidth).toInt());
  const int height = static_cast<int>(gui::getProperty(kWindow, kVideoArea, gui::kHeight).toInt());
  // The program's player asks for the system's sound output and falls back to none: the same.
  benchmpv::MpvProcess mpv(benchmpv::x11Window(width, height),
                           {"--audio-fallback-to-null=yes", "--keep-open=yes"});
  // Its first load also starts its video output. Without the mpv command-line player (not
  // installed, or it shows nothing) the row still gives the program's own figures, without the
  // ratio.
  const bool compare = mpv.ok() && mpv.load(sharedText(playUrl)) >= 0;
  if (compare) {
    mpv.pause();
  } else {
    state.SetLabel("no mpv command-line player: no ratio");
  }
  const com::ObjectRef control = player->control;
  std::vector<double> next, curlAll, curlBefore, mpvFirst, ratio;
  double uiLongest = 0;
  for (auto _ : state) {
    const auto seen = mediaplayer::firstFrameCount(control);
    const auto t0 = Clock::now();
    onNextVideo();
    uiLongest = std::max(uiLongest, secondsSince(t0) * 1000);
    if (!pumpUntil([&] { return mediaplayer::firstFrameCount(control) > seen; }, uiLongest)) {
      state.SkipWithError("no first frame of the next video");
      break;
    }
    const double program = secondsSince(t0);
    pumpUntil([] { return runningRequests() == 0; }, uiLongest);  // author and avatar
    player->pause();

    const std::vector<double> took = requestsOneByOne();
    if (took.empty()) {
      state.SkipWithError("a request made with curl failed");
      break;
    }
    double all = 0, before = 0;
    for (std::size_t i = 0; i < took.size(); ++i) {
      all += took[i];
      if (i < kBeforePlayer) before += took[i];
    }
    if (compare) {
      const double cli = mpv.load(sharedText(playUrl));
      mpv.pause();
      if (cli < 0) {
        state.SkipWithError("no first frame from the mpv command-line player");
        break;
      }
      mpvFirst.push_back(cli * 1000);
      ratio.push_back(program / (all + cli));
    }
    state.SetIterationTime(program);
    next.push_back(program * 1000);
    curlAll.push_back(all * 1000);
    curlBefore.push_back(before * 1000);
  }
  if (compare) {
    state.counters["ratio"] = median(ratio);
    state.counters["mpv_cli_ms"] = median(mpvFirst);
  }
  state.counters["next_ms"] = median(next);
  state.counters["curl_sum_ms"] = median(curlAll);
  state.counters["curl_before_play_ms"] = median(curlBefore);
  state.counters["ui_longest_ms"] = uiLongest;
}
BENCHMARK(BM_NextVideoFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

#endif  // QUAVIMO_HAVE_PLAYER

}  // namespace

BENCHMARK_MAIN();
