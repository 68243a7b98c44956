#!/usr/bin/env bash
# Start-up to the first painted main window, and resident memory while the first video plays
# (5 s after that paint): starts the demo service (and a private Xvfb when there is no display)
# and runs the program N times (default 10), measured from outside.
# Usage: bench/startup.sh [BUILD-DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
source scripts/xvfb-env.sh
source scripts/demo-env.sh "$build"
"$build/bench/first_paint" --runs "${2:-10}" --rss-after 5 "$build/app/quavimo"
