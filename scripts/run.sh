#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The main job: install what is missing, build in Release, process the given recordings
# one after the other, or a freshly generated demo recording when none is given.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$root/build/release"
corvane="$root/build/release/src/corvane"
if [ $# -eq 0 ]; then
  mkdir -p "$root/out"
  exec "$corvane" --demo --out "$root/out"
fi
exec "$corvane" --batch --ap-grid "$@"
