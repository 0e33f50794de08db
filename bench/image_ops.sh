#!/usr/bin/env bash
# The mini-apps' image engine side by side with vips (libvips-tools) on one
# generated 4000×3000 photo:
#   - decode the PNG, resize it to 40 % (bilinear), encode the result as PNG,
#     and a perspective correction of the full photo (vips: a bilinear affine
#     transform, its nearest operation); vips works on RGBA like the engine
#   - each step the best of BENCH_RUNS runs; vips on one thread
#     (VIPS_CONCURRENCY=1) like the engine, reading and writing its own .v
#     format where a step should not include a PNG codec
#   - prints both figures per step and the ratio (goal: Kavio at most 2× vips)
# Usage: bench/image_ops.sh [build folder, default build]
# Knobs: BENCH_RUNS (5), BENCH_TMP (/tmp), BENCH_KEEP=1 keeps the work folder.
# Exit status: 0 figures printed, 2 something could not run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runs="${BENCH_RUNS:-5}"
command -v vips >/dev/null || { echo "vips is not installed (apt-get install libvips-tools)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 2; }
cmake --build "$build" --target bench_image_ops >/dev/null
driver="$build/bench_image_ops"

work="$(mktemp -d "${BENCH_TMP:-/tmp}/kavio-image-bench-XXXXXX")"
if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "work folder kept in $work"; else trap 'rm -rf "$work"' EXIT; fi

# A photo-like picture: colour gradients with grain, so the PNG is as hard to
# compress as a camera's.
ffmpeg -v error -y -f lavfi -i "testsrc2=s=4000x3000,noise=alls=24:allf=t" -frames:v 1 -pix_fmt rgb24 "$work/photo.png"
export VIPS_CONCURRENCY=1
# The engine holds every picture as RGBA: vips gets the same four bands.
vips bandjoin_const "$work/photo.png" "$work/photo.v" 255
vips resize "$work/photo.v" "$work/small.v" 0.4 --kernel linear

best_ms() {  # command... : the best wall time of $runs runs, in milliseconds
  local best="" start end ms
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

declare -A vips_ms
vips_ms[decode]=$(best_ms vips copy "$work/photo.png" "$work/decoded.v")
vips_ms[resize]=$(best_ms vips resize "$work/photo.v" "$work/out.v" 0.4 --kernel linear)
vips_ms[encode]=$(best_ms vips copy "$work/small.v" "$work/vips-small.png")
vips_ms[warp]=$(best_ms vips affine "$work/photo.v" "$work/warped.v" "0.95 0.04 -0.03 0.97" --interpolate bilinear)
# What vips's own program costs to start and to touch a .v file: taken off
# every vips figure, so both sides count the operation alone.
base=$(best_ms vips copy "$work/small.v" "$work/again.v")

echo "step      kavio ms   vips ms   kavio/vips"
total_k=0
total_v=0
while read -r step ms; do
  v=$(( vips_ms[$step] - base ))
  [ "$v" -gt 0 ] || v=1
  k=${ms%.*}
  total_k=$(( total_k + k ))
  total_v=$(( total_v + v ))
  awk -v s="$step" -v k="$ms" -v v="$v" 'BEGIN { printf "%-8s %9.1f %9d %10.2f\n", s, k, v, k / v }'
done < <("$driver" "$work/photo.png" "$work" "$runs")
awk -v k="$total_k" -v v="$total_v" 'BEGIN { printf "%-8s %9d %9d %10.2f\n", "total", k, v, k / v }'
echo "(vips on one thread; its start-up of ${base} ms taken off each of its figures)"
