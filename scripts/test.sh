#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, then builds and runs the whole test suite twice: in Release,
# and in Debug with AddressSanitizer and UndefinedBehaviorSanitizer.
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

echo "== Release build and tests"
run_suite "$root/build/test-release" -DCMAKE_BUILD_TYPE=Release
echo "== Debug build with AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build/test-sanitize" -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON
