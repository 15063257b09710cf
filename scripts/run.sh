#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The main job: install what is missing, build in Release with the desktop program, then open the
# given recordings (or a freshly generated demo recording when none is given) in the desktop program
# when a display answers, else stack them one after the other without windows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF \
  -DCORVANE_GUI=ON >/dev/null
cmake --build "$root/build/release"
corvane="$root/build/release/src/corvane"
recordings=("$@")
if [ ${#recordings[@]} -eq 0 ]; then
  mkdir -p "$root/out"
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$corvane" --demo --out "$root/out"
  fi
  # The demo is written (and stacked) once; the windows then open on it.
  [ -s "$root/out/corvane-demo.ser" ] || "$corvane" --demo --out "$root/out"
  recordings=("$root/out/corvane-demo.ser")
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # 2: the windows could not open (the display does not answer; corvane said why).
  status=0
  "$corvane" "${recordings[@]}" || status=$?
  [ "$status" -ne 2 ] && exit "$status"
  echo "run.sh: stacking without windows" >&2
fi
exec "$corvane" --batch --ap-grid "${recordings[@]}"
