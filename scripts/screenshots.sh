#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Grabs the desktop program's windows at 100 % and 200 % scaling under a virtual X display, into
# build/screenshots, to look at after a change of the windows: every window in the day, night and red
# themes. Builds the desktop program first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build/test-release"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=ON -DCORVANE_GUI=ON >/dev/null
cmake --build "$dir" --target corvane_gui_Windows corvane_gui_Open corvane_gui_Screenshots
out="$root/build/screenshots"
mkdir -p "$out"
for scale in 1 2; do
  for program in Windows Open Screenshots; do
    xvfb-run -a -s "-screen 0 2560x1800x24" env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" \
      CORVANE_SCREENSHOTS="$out" "$dir/tests/gui/corvane_gui_$program" Screenshots
  done
done
ls "$out"/*.png
