#!/usr/bin/env bash
# Builds everything with clang and ThreadSanitizer in build-tsan/ and runs the tests under it:
# the program (pipeline, handlers, comments, list sort, docking, and the real program end to
# end), the GUI runtime, the player control and host, the web-browser component, the request
# clients and the rest. A test with any report fails (the checker's exit code 66) and prints the
# report. Third-party-only reports are suppressed in scripts/tsan.supp, which says why for each.
#   scripts/tsan.sh [ctest arguments ...]    e.g. scripts/tsan.sh -R 'Player|Pipeline'
# Takes a few minutes (the first build most of it). Not part of CI or of the test build.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build-tsan/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUAVIMO_TSAN=ON -DQUAVIMO_BENCH=OFF
fi
cmake --build build-tsan -j "$(nproc)"

# GUI tests need an X display: the current one, or a private Xvfb.
source scripts/xvfb-env.sh

# Every report of a run, not only the first; a second stack for lock-order reports; a longer
# history so both stacks of a race can be restored.
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp halt_on_error=0 second_deadlock_stack=1 history_size=4 ${TSAN_OPTIONS:-}"

# Without address-space randomisation: the checker's fixed memory layout fails to map on kernels
# with more mmap randomisation than it was made for ("unexpected memory mapping").
status=0
setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$(nproc)" \
  "$@" ||
  status=1
if [ $status -eq 0 ]; then
  echo "tsan: ran clean"
else
  echo "tsan: FAILED: see the failed tests above (a report starts with 'WARNING: ThreadSanitizer')"
fi
exit $status
