#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, then builds and tests three configurations: the whole suite in
# Release with the desktop program (then grabs its windows into build/screenshots), the whole suite
# in Debug with AddressSanitizer and UndefinedBehaviorSanitizer, and the tests that run threads in
# Debug with ThreadSanitizer; then runs every reader's fuzzer for a minute.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
jobs="$(nproc)"

run_suite() {  # build folder, then extra cmake arguments
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCORVANE_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

# Release with the desktop program (its window tests run on the offscreen platform), the sanitizer
# builds without it: both configurations are built, and a Qt include in the engine fails the latter.
echo "== Release build with the desktop program, and tests"
run_suite "$root/build/test-release" -DCMAKE_BUILD_TYPE=Release -DCORVANE_GUI=ON
echo "== Screenshots of every window at 100 % and 200 %, in the day and night themes, into build/screenshots"
"$root/scripts/screenshots.sh" >/dev/null
echo "== Debug build with AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build/test-sanitize" -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_GUI=OFF

echo "== Debug build with ThreadSanitizer, tests that run threads"
# The pool and its queues, the stages it runs, the driver and batch that run the stages, and the
# readers that threads share. The rest of the suite runs on one thread; the command line tests only
# start the program.
tsan_suites="StaticThreadPool|ThreadPoolStage|WorkQueues|ProcessingDriverTest|FrameAnalysisTest|QualityCsvOption"
tsan_suites+="|MapStageTest|MapStage|MapStageColour|AnalysisStage|StackingPositions|StackMono|StackRGB|StackChecksum|HeadlessFrontEnd|SharedFile"
tsan_suites+="|TinyAviConcurrentReads|SerConcurrent|SurfaceStage|FolderMonitor|DeadPixelsAnalysis|CalibratedAnalysis|CropBuffering|StackingOrder|Recombine|ReferenceSums|StageProgress"
tsan_suites+="|DesktopMonitoringTest"
# GCC 12's ThreadSanitizer stops with "unexpected memory mapping" on kernels that randomise mmap
# with more bits than it knows; with address randomisation off its layout always fits. The build
# needs it too, since it lists the tests by running the binary.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi
tsan_dir="$root/build/test-tsan"
cmake -S "$root" -B "$tsan_dir" -G Ninja -DCORVANE_TESTS=ON -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON -DCORVANE_GUI=OFF >/dev/null
"${no_aslr[@]}" cmake --build "$tsan_dir" -j "$jobs" --target corvane_tests
(cd "$tsan_dir" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  "${no_aslr[@]}" ctest --output-on-failure -j "$jobs" --no-tests=error -R "(^|/)($tsan_suites)\.")

echo "== Reader fuzzers, a minute each on the seed corpus"
"$root/scripts/fuzz.sh"
