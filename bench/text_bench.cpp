// Text search over large bodies: textBetween and rt::findText must stay linear in the text.

#include <benchmark/benchmark.h>

#include "foundation/com_text.h"
#include "platform/text/text.h"

namespace {

// A GBK body of about `size` bytes that looks like a feed answer: ASCII keys and numbers mixed
// with Chinese descriptions, every double-byte character a real GBK pair.
Text feedLikeBody(size_t size) {
  // {"desc":"今天的视频很好看","digg_count":12345,"author":"小明"},
  const Text chunk =
      "{\"desc\":\"\xBD\xF1\xCC\xEC\xB5\xC4\xCA\xD3\xC6\xB5\xBA\xDC\xBA\xC3\xBF\xB4\","
      "\"digg_count\":12345,\"author\":\"\xD0\xA1\xC3\xF7\"},";
  Text body;
  body.reserve(size + chunk.size());
  while (body.size() < size) body += chunk;
  return body;
}

// The markers sit at the very end, so every call scans the whole body.
void BM_TextBetween(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const Text text = feedLikeBody(size) + "\"share_url\":\"https://share.quavimo.test/x\"}";
  for (auto _ : state) {
    Text v = textBetween(text, "#\xD2\xFD\xBA\xC5share_url#\xD2\xFD\xBA\xC5:#\xD2\xFD\xBA\xC5",
                         "#\xD2\xFD\xBA\xC5");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TextBetween)->Arg(256 << 10)->Arg(1 << 20)->Complexity(benchmark::oN);

void BM_FindTextAbsent(benchmark::State& state) {
  const Text text = feedLikeBody(static_cast<size_t>(state.range(0)));
  const bool ignoreCase = state.range(1) != 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rt::findText(text, "\"no_such_key\"", 1, ignoreCase));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FindTextAbsent)->ArgsProduct({{256 << 10, 1 << 20}, {0}})->Complexity(benchmark::oN);
BENCHMARK(BM_FindTextAbsent)->ArgsProduct({{256 << 10, 1 << 20}, {1}})->Complexity(benchmark::oN);

}  // namespace
