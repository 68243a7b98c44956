// Whole-body conversions: a service answer of about 1 MB of mixed Chinese and ASCII UTF-8.

#include <benchmark/benchmark.h>

#include "web/code_pages.h"

namespace {

// Appends whole copies of the chunk until at least size bytes exist. No UTF-8 sequence is cut, and
// the result overshoots by less than one chunk, which the reserve covers.
Bytes feedLikeUtf8(size_t size) {
  // {"desc":"今天的视频很好看 #生活","digg_count":12345,"nickname":"小明 ✓"},
  const std::string chunk =
      "{\"desc\":\"\xE4\xBB\x8A\xE5\xA4\xA9\xE7\x9A\x84\xE8\xA7\x86\xE9\xA2\x91\xE5\xBE\x88"
      "\xE5\xA5\xBD\xE7\x9C\x8B #\xE7\x94\x9F\xE6\xB4\xBB\",\"digg_count\":12345,"
      "\"nickname\":\"\xE5\xB0\x8F\xE6\x98\x8E \xE2\x9C\x93\"},";
  Bytes out;
  out.reserve(size + chunk.size());
  while (out.size() < size) out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

void BM_Utf8ToGbk(benchmark::State& state) {
  const Bytes data = feedLikeUtf8(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Text t = utf8ToGbk(data);
    benchmark::DoNotOptimize(t);
  }
  // Throughput counts UTF-8 input bytes. The benchmarks below count their own GBK or UTF-16 input
  // instead.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
// 1 << 20 is 1,048,576 bytes of UTF-8 input before rounding up to whole chunks.
BENCHMARK(BM_Utf8ToGbk)->Arg(1 << 20);

void BM_GbkToUtf16(benchmark::State& state) {
  // Inputs are converted once outside the timed loop, so only the conversion under test is
  // measured.
  const Text text = utf8ToGbk(feedLikeUtf8(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    Bytes b = gbkToUtf16(text);
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GbkToUtf16)->Arg(1 << 20);

void BM_Utf16ToGbk(benchmark::State& state) {
  const Bytes wide = gbkToUtf16(utf8ToGbk(feedLikeUtf8(static_cast<size_t>(state.range(0)))));
  for (auto _ : state) {
    Text t = utf16ToGbk(wide);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wide.size()));
}
BENCHMARK(BM_Utf16ToGbk)->Arg(1 << 20);

}  // namespace
