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
source scripts/demo-env.sh build
build/app/quavimo
