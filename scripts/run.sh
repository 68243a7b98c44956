#!/usr/bin/env bash
# Installs what is missing, builds, starts the demo service and then the program pointed at it,
# on the current display (a private Xvfb when there is none). Closing the window ends both.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build -j "$(nproc)" --target quavimo

source scripts/xvfb-env.sh

state=$(mktemp -d)
python3 tools/demo-service/demo_service.py --play-base loopback --data-dir build/demo-media \
  --ready-file "$state/demo.env" >"$state/demo.log" 2>&1 &
demo=$!
trap 'kill $demo 2>/dev/null || true; wait $demo 2>/dev/null || true; rm -rf "$state"' EXIT
for _ in $(seq 1 600); do
  [ -f "$state/demo.env" ] && break
  kill -0 $demo 2>/dev/null || { cat "$state/demo.log" >&2; exit 1; }
  sleep 0.1
done
# shellcheck disable=SC1091
. "$state/demo.env"
build/app/quavimo
