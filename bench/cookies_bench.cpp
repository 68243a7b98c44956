// Merging long cookie lists: an answer may set very many cookies, and the merge must stay
// linear in their number.

#include <benchmark/benchmark.h>

#include <string>

#include "web/cookies.h"

namespace {

void BM_MergeCookies(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Text oldList, newList;
  for (int i = 0; i < n; ++i) {
    newList += "n" + std::to_string(i) + "=value; ";
    oldList += "o" + std::to_string(i / 2) + "=value; ";
  }
  for (auto _ : state) {
    Text o = oldList, nl = newList;
    benchmark::DoNotOptimize(mergeCookies(o, nl));
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_MergeCookies)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN);

}  // namespace
