#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Stacks one planet scene on the skies real recordings have and scores every stack against the
# scene's truth: a noisy sky, a sky clipped to black (a low camera offset), the same two as MJPEG
# AVIs (whose dark sky compresses to 0), and a colour scene on both skies, whose weaker channels
# clip first. A stack on a clipped sky should be as sharp as the one on the noisy sky.
# usage: bench/sky-runs.sh BUILD_DIR [CORVANE] [FRAMES]
#   CORVANE: the program to stack with (default BUILD_DIR/src/corvane), so that another build's
#   stacks are scored by the same tool on the same recordings
set -euo pipefail
build="${1:?usage: sky-runs.sh BUILD_DIR [CORVANE] [FRAMES]}"
corvane="${2:-$build/src/corvane}"
frames="${3:-300}"
quality="$build/bench/corvane_quality"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Scene name, demo options, file the stack is made from.
scenes=(
  "noisy|--local-seeing|noisy.ser"
  "clipped|--local-seeing --black -6|clipped.ser"
  "mjpeg-noisy|--local-seeing|noisy.avi"
  "mjpeg-clipped|--local-seeing --black -6|clipped.avi"
  "rgb-noisy|--local-seeing --colour rgb|rgb-noisy.ser"
  "rgb-clipped|--local-seeing --colour rgb --black -4|rgb-clipped.ser"
)
for scene in "${scenes[@]}"; do
  IFS='|' read -r name options file <<<"$scene"
  recording="$work/${file%.*}.ser"
  # shellcheck disable=SC2086
  [ -f "$recording" ] || "$quality" --demo "$recording" --frames "$frames" $options >/dev/null
  if [ "${file##*.}" = avi ]; then
    # The SER's frames as they follow its 178-byte header, compressed as a webcam's MJPEG would be.
    tail -c +179 "$recording" | head -c $((640 * 480 * frames)) |
      ffmpeg -loglevel error -y -f rawvideo -pix_fmt gray -s 640x480 -r 30 -i - \
        -c:v mjpeg -q:v 4 -pix_fmt yuvj420p "$work/$file"
  fi
  out="$work/out-$name"
  mkdir -p "$out"
  "$corvane" --batch --ap-grid --out "$out" "$work/$file" >"$work/log-$name" 2>&1 || {
    echo "$name: corvane failed"; tail -3 "$work/log-$name"; continue; }
  stack="$(find "$out" -name '*.tif' | head -1)"
  colour=()
  [[ "$options" == *rgb* ]] && colour=(--colour rgb)
  score="$("$quality" --local-seeing "${colour[@]}" "$stack" | head -1)"
  notes="$(grep -c 'no disc found\|jumps more than' "$work/log-$name" || true)"
  printf "%-14s %s  stabilisation notes: %s\n" "$name" "$score" "$notes"
done
