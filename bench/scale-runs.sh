#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whole runs on a 1000-frame 640 x 480 8-bit planetary demo, best 10 %, automatic points, side by
# side and interleaved: corvane with its default buffering (which keeps no crops of a SER lying in
# the page cache, but cuts them again), corvane with buffering off (Settings.buffering=0), and the
# Python peer from Debian's planetary-system-stacker package when it is installed; then a batch of three such recordings. Prints wall, user and system seconds, peak
# memory and each stack's score against the scene's truth; then the analysis alone against `cat` of
# the same file from the page cache.
# With --large also 20,000 frames of 640 x 480 and 1000 frames of 3840 x 2160 (the frames of a short
# demo repeated; about 15 GB of disk), buffered by default, so the memory policy decides.
# usage: bench/scale-runs.sh BUILD_DIR [ROUNDS] [--large]
set -euo pipefail
build="${1:?usage: scale-runs.sh BUILD_DIR [ROUNDS] [--large]}"
rounds="${2:-2}"
large="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
quality="$build/bench/corvane_quality"
corvane="$build/src/corvane"
peer="$(command -v PlanetarySystemStacker || true)"
scene=(--local-seeing --fine-detail)

timed() {  # label, then the command
  local label="$1"; shift
  /usr/bin/time -f "$label: wall %e s, user %U s, system %S s, peak %M KB" -o "$work/time" "$@" >/dev/null 2>&1 || true
  cat "$work/time"
}

# Repeats the frames of a SER into a longer one: enough for memory and throughput, not for stacking quality.
repeat_frames() {  # source, target, frames
  python3 - "$1" "$2" "$3" <<'PY'
import struct, sys
src, dst, total = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(src, 'rb') as f:
    head = bytearray(f.read(178))
    w, h, depth, count = struct.unpack_from('<iiii', head, 26)
    frames = [f.read(w * h * (1 if depth <= 8 else 2)) for _ in range(count)]
struct.pack_into('<i', head, 38, total)
with open(dst, 'wb') as out:
    out.write(head)
    for i in range(total):
        out.write(frames[i % count])
PY
}

"$quality" --demo "$work/rec.ser" --frames 1000 "${scene[@]}" >/dev/null
cat "$work/rec.ser" >/dev/null
for ((round = 0; round < rounds; ++round)); do
  for kind in buffered reading; do
    rm -rf "$work/$kind" && mkdir "$work/$kind"
    setting=(); [ "$kind" = reading ] && setting=(--set Settings.buffering=0)
    timed "corvane, $kind" "$corvane" --batch -q "${setting[@]}" --ap-grid --percent 10 --out "$work/$kind" "$work/rec.ser"
  done
  if [ -n "$peer" ]; then
    rm -rf "$work/peer" && mkdir "$work/peer" && ln "$work/rec.ser" "$work/peer/rec.ser"
    timed "peer" "$peer" "$work/peer/rec.ser" -m Planet -s 10 --out_format tiff
  fi
done
# A batch of three recordings of the same size: the crops' memory is reused from one to the next.
ln -sf "$work/rec.ser" "$work/rec2.ser" && ln -sf "$work/rec.ser" "$work/rec3.ser"
rm -rf "$work/batch" && mkdir "$work/batch"
timed "corvane, batch of three" "$corvane" --batch --ap-grid --percent 10 --out "$work/batch" "$work/rec.ser" "$work/rec2.ser" "$work/rec3.ser"
for stack in "$work"/buffered/CV_p10/*.tif "$work"/reading/CV_p10/*.tif "$work"/peer/*_pss.tiff; do
  [ -f "$stack" ] && echo "score of ${stack#"$work"/}: $("$quality" "${scene[@]}" "$stack" | tail -n 1)"
done
# Runs of a few tens of milliseconds: the mean of ten, interleaved, as /usr/bin/time counts in
# hundredths.
mean_ms() {  # label, then the command
  local label="$1"; shift
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < 10; ++i)); do "$@" >/dev/null 2>&1 || true; done
  end=$(date +%s%N)
  printf '%s: mean wall %d.%02d ms of 10 runs\n' "$label" $(( (end - start) / 10000000 )) $(( (end - start) / 100000 % 100 ))
}
for ((round = 0; round < rounds; ++round)); do
  mean_ms "cat" cat "$work/rec.ser"
  mean_ms "corvane --analyse" "$corvane" --batch -q --analyse "$work/rec.ser"
done

if [ "$large" = --large ]; then
  rm -rf "$work/buffered" "$work/reading" "$work/peer"
  repeat_frames "$work/rec.ser" "$work/long.ser" 20000
  rm -f "$work/rec.ser"
  timed "corvane, 20000 x 640 x 480" "$corvane" --batch -q --ap-grid --percent 10 --out "$work" "$work/long.ser"
  rm -f "$work/long.ser"
  "$quality" --demo "$work/short4k.ser" --frames 20 --width 3840 --height 2160 "${scene[@]}" >/dev/null
  repeat_frames "$work/short4k.ser" "$work/4k.ser" 1000
  timed "corvane, 1000 x 3840 x 2160" "$corvane" --batch -q --ap-grid --percent 10 --out "$work" "$work/4k.ser"
fi
