#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whole runs of the corvane program on demo recordings of one scene, side by side: gray, RGB, raw
# Bayer and gray with drizzle 3.0 X. Prints the median wall time, stacking step time and peak
# memory of each over the rounds, run interleaved so that the machine's drift hits all alike.
# usage: bench/colour-runs.sh BUILD_DIR [FRAMES] [ROUNDS]
set -euo pipefail
build="${1:?usage: colour-runs.sh BUILD_DIR [FRAMES] [ROUNDS]}"
frames="${2:-400}"
rounds="${3:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
quality="$build/bench/corvane_quality"
corvane="$build/src/corvane"

declare -A demo=([gray]="" [rgb]="--colour rgb" [rggb]="--colour rggb" [drizzle3]="")
declare -A extra=([gray]="" [rgb]="" [rggb]="" [drizzle3]="--drizzle 3")
kinds=(gray rgb rggb drizzle3)
for kind in gray rgb rggb; do
  # shellcheck disable=SC2086
  "$quality" --demo "$work/$kind.ser" --frames "$frames" --local-seeing ${demo[$kind]} >/dev/null
done
cp "$work/gray.ser" "$work/drizzle3.ser"

for ((round = 0; round < rounds; ++round)); do
  for kind in "${kinds[@]}"; do
    out="$work/out-$kind"
    rm -rf "$out" && mkdir "$out"
    # shellcheck disable=SC2086
    /usr/bin/time -f "%e %M" -o "$work/time" "$corvane" --batch --ap-grid --out "$out" ${extra[$kind]} \
      "$work/$kind.ser" >"$work/log" 2>&1
    read -r wall kb <"$work/time"
    stacking="$(sed -n 's/.*Image Stacking *finished, \([0-9.]*\) sec.*/\1/p' "$work/log" | tail -1)"
    echo "$kind $wall ${stacking:-0} $kb" >>"$work/figures"
  done
done

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
printf "%-9s %9s %12s %12s\n" run "wall s" "stacking s" "peak MB"
for kind in "${kinds[@]}"; do
  wall="$(awk -v k="$kind" '$1 == k {print $2}' "$work/figures" | median)"
  stack="$(awk -v k="$kind" '$1 == k {print $3}' "$work/figures" | median)"
  peak="$(awk -v k="$kind" '$1 == k {print $4 / 1024}' "$work/figures" | median)"
  printf "%-9s %9s %12s %12.0f\n" "$kind" "$wall" "$stack" "$peak"
done
