#!/usr/bin/env bash
# Start-up to the first painted main window, and resident memory while the first video plays
# (5 s after that paint): starts the demo service (and a private Xvfb when there is no display)
# and runs the program N times (default 10), measured from outside.
# Usage: bench/startup.sh [BUILD-DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
source scripts/xvfb-env.sh
state=$(mktemp -d)
python3 tools/demo-service/demo_service.py --play-base loopback --data-dir "$build/demo-media" \
  --ready-file "$state/demo.env" >"$state/demo.log" 2>&1 &
demo=$!
trap 'kill $demo 2>/dev/null || true; wait $demo 2>/dev/null || true; rm -rf "$state"
      [ -n "${QUAVIMO_XVFB_PID:-}" ] && kill $QUAVIMO_XVFB_PID 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do
  [ -f "$state/demo.env" ] && break
  kill -0 $demo 2>/dev/null || { cat "$state/demo.log" >&2; exit 1; }
  sleep 0.1
done
# shellcheck disable=SC1091
. "$state/demo.env"
"$build/bench/first_paint" --runs "${2:-10}" --rss-after 5 "$build/app/quavimo"
