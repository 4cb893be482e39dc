#!/usr/bin/env bash
# Installs what is missing, builds Kalvex and starts it on the built-in simulated bench,
# in a working folder of its own (build/kalvex-work).
set -euo pipefail
cd "$(dirname "$0")"
./tools/ensure-packages.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target Kalvex
work=build/kalvex-work
mkdir -p "$work/res"
cp res/*.bmp "$work/res/"
cd "$work"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting Kalvex under Xvfb."
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ../Kalvex
fi
exec ../Kalvex
