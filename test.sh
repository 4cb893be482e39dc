#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: first the headless
# tests (but for the fault tables, label "sweep") and the GUI tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, with the standard library's bounds checks, then the tests that start threads under ThreadSanitizer,
# then the whole suite (GUI tests under Xvfb); each stage prints its wall time. Each GUI test is a CTest entry of its own, run in a process
# of its own with its own time limit, one at a time on the display (tests/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")"
./tools/ensure-packages.sh
jobs=$(nproc)
# The wall time of each stage, printed as it ends.
stage_start=$SECONDS
stage_done() {
  echo "== $1: $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON >/dev/null
cmake --build build-asan --target kx_headless_tests test_gui -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -LE "gui|sweep" --output-on-failure -j "$jobs" --timeout 900
stage_done "sanitizer build and headless tests"
# The GUI tests, one after the other under one X server: without GTK's accessibility
# bridge (it keeps memory of its own), and with the memory that the toolkit's font caches
# keep until the end left out of the leak check (made at the end of each test's process).
NO_AT_BRIDGE=1 ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/gui/lsan.supp:print_suppressions=0" \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build-asan -L gui --output-on-failure
stage_done "GUI tests under the sanitizers"

# ThreadSanitizer cannot share a build with AddressSanitizer: build-tsan holds only the
# programs of the tests that start threads (label "thread", see tests/CMakeLists.txt).
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_TSAN=ON >/dev/null
cmake --build build-tsan --target kx_thread_tests -j "$jobs"
# The ThreadSanitizer of g++ 12 stops at start ("unexpected memory mapping") on kernels
# that randomise mmap with more bits than it knows (vm.mmap_rnd_bits 32); without address
# space randomisation, which children inherit, it runs.
tsan_run=()
if ! build-tsan/tests/test_platform --gtest_list_tests >/dev/null 2>&1; then
  tsan_run=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "${tsan_run[@]}" ctest --test-dir build-tsan -L thread --output-on-failure -j "$jobs" --timeout 600
stage_done "thread-sanitizer build and tests"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
# The headless tests run in parallel beside the GUI tests, which take the display in turn.
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900
stage_done "plain build and the whole suite"
