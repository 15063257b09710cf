#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the reader fuzzers with clang and runs each for FUZZ_SECONDS (60 by default) on a copy of
# its seed corpus, so a reader change that crashes, leaks or hangs on a damaged file fails the run.
# The inputs a fuzzer finds go to the build folder, never into the repository's corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
dir="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON \
  -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"
status=0
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for name in ser avi bmp fits still; do
  work="$dir/corpus-$name"
  mkdir -p "$work" "$dir/findings-$name"
  cp -n "$root/fuzz/corpus/$name"/* "$work"/
  echo "== fuzz_$name for ${seconds} s"
  # A frame of a damaged file may take a while, not ten seconds; memory beyond 2 GB is a finding.
  if ! TMPDIR="$scratch" ASAN_OPTIONS=detect_leaks=1 "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$dir/findings-$name/" "$work" 2>"$dir/fuzz-$name.log"; then
    tail -n 60 "$dir/fuzz-$name.log"
    echo "fuzz_$name found a fault; the input is in $dir/findings-$name/"
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$dir/fuzz-$name.log" | tr '\n' ' '
    echo
  fi
done
exit "$status"
