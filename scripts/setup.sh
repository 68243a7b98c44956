#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Idempotent: when all
# packages are present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  # scripting, regular expressions, HTTP
  duktape-dev libpcre2-dev libcurl4-openssl-dev
  # the demo service and its self-test
  python3 curl
  # GUI runtime, pictures, player, browser
  qt6-base-dev qt6-webengine-dev libxcb1-dev libmpv-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libgif-dev
  libgl1-mesa-dri fonts-wqy-microhei
  # headless display for GUI tests, media for fixtures
  xvfb xauth xdotool imagemagick ffmpeg openssl locales
  mpv  # the benchmarks' comparison: the mpv command-line player
  openbox  # a real window manager for the docking test under one
  weston xwayland qt6-wayland  # a Wayland desktop with its X server, for the test on one
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
