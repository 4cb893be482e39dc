#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: first the headless
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, then the whole suite
# (GUI tests under Xvfb), ending with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")"
./tools/ensure-packages.sh
jobs=$(nproc)

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON >/dev/null
cmake --build build-asan --target kx_headless_tests -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -LE gui --output-on-failure -j "$jobs" --timeout 900

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900
