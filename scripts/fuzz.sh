#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, then runs each one for a while.
#   scripts/fuzz.sh [seconds per target, default 60] [target name ...]
# Target names are the file stems without "_fuzz" (text_between, merge_cookies, ...); all by
# default. New interesting inputs collect in build-fuzz/corpus/<name>/, crashing ones in
# build-fuzz/artifacts/<name>/. Not part of CI or of the test build.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true

if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUAVIMO_SANITIZE=ON -DQUAVIMO_FUZZ=ON -DQUAVIMO_BENCH=OFF \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
fi
cmake --build build-fuzz --target fuzzers

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do
    stem=$(basename "$src" .cpp)
    names+=("${stem%_fuzz}")
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for name in "${names[@]}"; do
  corpus=build-fuzz/corpus/$name
  artifacts=build-fuzz/artifacts/$name
  mkdir -p "$corpus" "$artifacts"
  dirs=("$corpus")
  if [ -d "fuzz/corpus/$name" ]; then dirs+=("fuzz/corpus/$name"); fi
  echo "fuzz: $name for ${seconds}s"
  if "build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=5 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${dirs[@]}" >"build-fuzz/$name.log" 2>&1; then
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/$name.log" |
      grep -o '[0-9]*$' || echo "?")
    echo "fuzz: $name ran clean ($runs runs)"
  else
    echo "fuzz: $name FAILED, see build-fuzz/$name.log and $artifacts/"
    tail -n 40 "build-fuzz/$name.log"
    status=1
  fi
done
exit $status
