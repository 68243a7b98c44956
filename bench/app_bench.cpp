// The program's next-video run against the demo service on loopback: a whole run (without the
// player) against the same requests made one by one with plain curl, and the longest time the
// UI thread's queue went unserved while a run was going on.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/pipeline.h"
#include "app/requests.h"
#include "platform/gui/gui.h"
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

// The run's own requests, one after another, each on a fresh curl handle as a command-line
// curl would make them.
void BM_RequestsOneByOne(benchmark::State& state) {
  setUp();
  const std::string id = "6581234567890123401";
  const std::string details =
      "http://info.quavimo.test/tools/douyin.php?act=getAwemeInFo&aweme_id=" + id;
  struct Req {
    std::string url;
    std::string body;
  };
  const std::vector<Req> reqs = {
      {"https://feed.quavimo.test/api/dou-yin/recommend/?callback=showData&_=1532424115584", ""},
      {details, ""},
      {details, ""},
      {"https://nowm.quavimo.test/douyin",
       "{\"sourceURL\":\"https://share.quavimo.test/share/video/" + id +
           "/?region=CN&mid=31661&u_code=0&titleType=title\"}"},
      {"https://v.quavimo.test/nwm/" + id + "?ratio=540p&line=0", ""},
      {details, ""},
      {"http://info.quavimo.test/tools/douyin.php?act=getUserInfo&user_id=58291034671", ""},
      {"https://img.quavimo.test/aweme/100x100/tos-cn-avt-0015/4f1c2a9e8b7d40d1a3c5.jpeg", ""},
  };
  for (auto _ : state) {
    for (const Req& r : reqs) {
      CURL* c = curl_easy_init();
      curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
      if (!r.body.empty()) curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.c_str());
      net::applySettings(c);
      curl_easy_perform(c);
      curl_easy_cleanup(c);
    }
  }
}
BENCHMARK(BM_RequestsOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
