// Engine start of a ScriptJson document, and parse + reads of a service-sized answer against
// bare Duktape doing the same in one heap.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "duktape.h"
#include "foundation/script_json.h"
#include "platform/codepage/codepage.h"
#include "platform/objects.h"

namespace {

// A feed-like answer of about 100 KB, in GBK as the program holds it.
Text serviceAnswer() {
  // desc and nick are raw GBK bytes, so the answer is built in the program's own encoding; the
  // bare Duktape benchmark converts it before parsing.
  const Text desc = "\xD5\xE2\xCA\xC7\xD2\xBB\xB8\xF6\xB6\xCC\xCA\xD3\xC6\xB5";  // 这是一个短视频
  const Text nick = "\xD0\xA1\xC3\xF7";                                          // 小明
  Text json = "{\"status_code\":0,\"has_more\":1,\"aweme_list\":[";
  // Appends one item per i until the text reaches 100 × 1024 bytes; the last item can overshoot.
  // Every id and count comes from i, so items differ: i = 2 gives digg_count 79 and comment_count
  // 6.
  for (int i = 0; json.size() < 100 * 1024; ++i) {
    const std::string n = std::to_string(i);
    // A comma only before items after the first keeps the array valid JSON.
    if (i > 0) json += ",";
    json += "{\"aweme_id\":\"7" + n + "123456789012345\",\"desc\":\"" + desc + " #" + n +
            "\",\"author\":{\"uid\":\"" + n + "99887766\",\"nickname\":\"" + nick + n +
            "\",\"avatar\":\"https://img.quavimo.test/avatar/" + n +
            ".jpeg\"},\"statistics\":{\"digg_count\":" + std::to_string(i * 37 + 5) +
            ",\"comment_count\":" + std::to_string(i * 3) + ",\"share_count\":" + n +
            "},\"share_url\":\"https://share.quavimo.test/share/video/7" + n +
            "/?region=CN\",\"video\":{\"duration\":15.5,\"play_addr\":{\"url_list\":["
            "\"https://v.quavimo.test/" +
            n + "/a.mp4\",\"https://v.quavimo.test/" + n + "/b.mp4\"]}}}";
  }
  // The array and the outer object are closed only after the size limit is met.
  json += "]}";
  return json;
}

// Mixes dot and bracket forms and reaches into nested objects and arrays, so both path syntaxes
// are exercised on every iteration.
const std::vector<Text> kPaths = {"['has_more']",
                                  "aweme_list[0].desc",
                                  "aweme_list[0].author.nickname",
                                  "aweme_list[3].statistics.digg_count",
                                  "aweme_list[10].share_url",
                                  "['aweme_list'][5]['aweme_id']",
                                  "aweme_list[7].video.duration",
                                  "aweme_list[20].video.play_addr.url_list[1]",
                                  "aweme_list[1].statistics.comment_count",
                                  "status_code"};

// Construction only: documents are destroyed in batches outside the timing.
void BM_EngineStart(benchmark::State& state) {
  // Documents are held in batches of 64 so that destruction runs only while timing is paused. The
  // reserve keeps push_back from reallocating inside the timed loop. Up to 63 leftovers are
  // destroyed after the loop ends.
  std::vector<std::unique_ptr<ScriptJson>> docs;
  docs.reserve(64);
  for (auto _ : state) {
    docs.push_back(std::make_unique<ScriptJson>());
    if (docs.size() == 64) {
      state.PauseTiming();
      docs.clear();
      state.ResumeTiming();
    }
  }
}
// Nine repetitions, with only the mean, median and deviation reported.
BENCHMARK(BM_EngineStart)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// Each iteration constructs and destroys a document; subtracting BM_EngineStart leaves the
// teardown cost.
void BM_EngineStartAndStop(benchmark::State& state) {
  for (auto _ : state) {
    ScriptJson doc;
    // Keeps the construction from being optimized away.
    benchmark::DoNotOptimize(doc.engine);
  }
}
BENCHMARK(BM_EngineStartAndStop)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void BM_EngineStartAndSmallParse(benchmark::State& state) {
  for (auto _ : state) {
    ScriptJson doc;
    // A one-item document adds the smallest parse to the start and stop.
    doc.parse("{\"data\":[{\"share_url\":\"https://share.quavimo.test/share/video/1/\"}]}");
    benchmark::DoNotOptimize(doc.engine);
  }
}
BENCHMARK(BM_EngineStartAndSmallParse)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// The answer is built once and one document is reused, so engine start is not part of the timing;
// each iteration reparses into the same document.
void BM_ScriptJsonParseAndRead100K(benchmark::State& state) {
  const Text answer = serviceAnswer();
  ScriptJson doc;
  for (auto _ : state) {
    doc.parse(answer);
    for (const Text& path : kPaths) benchmark::DoNotOptimize(doc.getText(path));
  }
  // Iterations × answer size lets the report show throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_ScriptJsonParseAndRead100K)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// Duktape's fatal handler: aborts rather than continue after an unrecoverable heap error.
void fatal(void*, const char*) {
  std::abort();
}

void BM_BareDuktapeParseAndRead100K(benchmark::State& state) {
  // The GBK answer goes through wide text to UTF-8, the form it is handed to Duktape in.
  const std::string answer = cp::wideToUtf8(cp::gbkToWide(serviceAnswer()));
  std::vector<std::string> reads;
  // Bracket paths attach directly ("da['has_more']") and the others after a dot
  // ("da.status_code"), giving script expressions on the global da.
  for (const Text& path : kPaths) reads.push_back(path[0] == '[' ? "da" + path : "da." + path);
  // Default allocators and one heap for all iterations, so only parsing and reading are timed.
  duk_context* ctx = duk_create_heap(nullptr, nullptr, nullptr, nullptr, fatal);
  for (auto _ : state) {
    // The stack becomes [global, JSON, "parse", text]. The call at -3 runs JSON.parse with JSON as
    // this, leaving [global, JSON, result]. The put at -3 stores the result as global.da and pops
    // it. pop_2 then clears JSON and global, so each iteration leaves the stack balanced.
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "JSON");
    duk_push_string(ctx, "parse");
    duk_push_lstring(ctx, answer.data(), answer.size());
    if (duk_pcall_prop(ctx, -3, 1) != DUK_EXEC_SUCCESS) state.SkipWithError("parse failed");
    duk_put_prop_string(ctx, -3, "da");
    duk_pop_2(ctx);
    for (const std::string& read : reads) {
      // Leaves either the value or an error on top; the safe coercion turns either into a string
      // without throwing, and the pop keeps the stack flat.
      duk_peval_lstring(ctx, read.data(), read.size());
      duk_size_t len = 0;
      benchmark::DoNotOptimize(duk_safe_to_lstring(ctx, -1, &len));
      duk_pop(ctx);
    }
  }
  duk_destroy_heap(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_BareDuktapeParseAndRead100K)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Platform objects are registered before any benchmark runs; unrecognized arguments end the
  // program with status 1.
  registerPlatformObjects();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
