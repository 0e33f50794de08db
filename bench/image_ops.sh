#!/usr/bin/env bash
# The mini-apps' image engine side by side with vips (libvips-tools) on one
# generated 4000×3000 photo, the two sides alternating in every round:
#   - fit: the user's whole path, `kavio-mini action run app.resize.image.fit`
#     (max 1600×1200) as a process, against the whole process
#     `vips thumbnail photo.png out.png 1600 --height 1200`; both read the PNG
#     and write a PNG of the fitted picture (vips with its own kernel and RGB,
#     the engine bilinear and RGBA as it always writes), and the two outputs
#     must have the same size
#   - decode and encode: the engine's codec (bench_image_ops, one decode or
#     one encode per process; its decode is one thread, its encode compresses
#     a large picture in bands on several threads) against vips on one thread
#     (VIPS_CONCURRENCY=1; its PNG writer has no more): the cpu rows are the
#     like-for-like figures there. `vips avg photo.png` decodes the photo and sums
#     it, as the driver does; `vips pngsave` encodes the same 1600×1200 RGBA
#     pixels the driver encodes. Each side's start-up is the same command on a
#     1×1 picture, measured in the same rounds and taken off its own figure.
#   - prints for each row the median wall and CPU time of both sides, the
#     ratios (goal: at most 1.0), the output sizes, and the machine's load: on
#     a busy machine the wall times stretch, a single-threaded side's more
# Usage: bench/image_ops.sh [build folder, default build]
# Knobs: BENCH_RUNS (7, at least 5), BENCH_TMP (/tmp), BENCH_KEEP=1 keeps the work folder.
# Exit status: 0 figures printed, 1 the outputs differ in size, 2 something could not run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${BENCH_RUNS:-7}"
[[ "$runs" =~ ^[0-9]+$ ]] && [ "$runs" -ge 5 ] || { echo "BENCH_RUNS must be 5 or more" >&2; exit 2; }
command -v vips >/dev/null || { echo "vips is not installed (apt-get install libvips-tools)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 2; }
command -v jq >/dev/null || { echo "jq is not installed" >&2; exit 2; }
bin="$build/kavio-mini"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
  echo "warning: $build is not a Release build; its times say little" >&2
fi
cmake --build "$build" --target bench_image_ops >/dev/null
driver="$build/bench_image_ops"

work="$(mktemp -d "${BENCH_TMP:-/tmp}/kavio-image-bench-XXXXXX")"
if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "work folder kept in $work"; else trap 'rm -rf "$work"' EXIT; fi

# A photo-like picture: colour gradients with grain, so the PNG is as hard to
# compress as a camera's.
ffmpeg -v error -y -f lavfi -i "testsrc2=s=4000x3000,noise=alls=24:allf=t" -frames:v 1 -pix_fmt rgb24 "$work/photo.png"
vips black "$work/tiny3.v" 1 1 --bands 3
vips pngsave "$work/tiny3.v" "$work/tiny.png"
# The encode rows' pixels: the photo as RGBA scaled to 1600×1200, for vips in
# its own format and for the driver as raw bytes.
vips bandjoin_const "$work/photo.png" "$work/photo.v" 255
vips resize "$work/photo.v" "$work/small.v" 0.4 --kernel linear
vips rawsave "$work/small.v" "$work/small.raw"
sw=$(vipsheader -f width "$work/small.v")
sh=$(vipsheader -f height "$work/small.v")
vips bandjoin_const "$work/tiny.png" "$work/tiny.v" 255
vips rawsave "$work/tiny.v" "$work/tiny.raw"

# Kavio's user path runs in a home of its own with the built-in mini-apps.
export HOME="$work/home"
mkdir -p "$HOME"
"$bin" --miniapp-ensure >/dev/null
printf '{"image":"%s","max_w":1600,"max_h":1200}' "$work/photo.png" >"$work/fit.json"

ms() {  # command... : its wall time in ms; its CPU time (user + system, children included) goes to $work/last.cpu
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%U %S" -o "$work/last.time" "$@" >"$work/last.out" 2>"$work/last.err" ||
    { echo "failed: $*" >&2; cat "$work/last.err" >&2; exit 2; }
  end=$(date +%s%N)
  awk '{ printf "%d\n", ($1 + $2) * 1000 }' "$work/last.time" >"$work/last.cpu"
  echo $(( (end - start) / 1000000 ))
}
median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A t
add() { t[$1]="${t[$1]:-} $2"; t[$1.cpu]="${t[$1.cpu]:-} $(cat "$work/last.cpu")"; }

for round in $(seq "$runs"); do
  # Who goes first changes every round.
  if [ $((round % 2)) = 1 ]; then order="k v"; else order="v k"; fi
  for side in $order; do
    if [ "$side" = k ]; then
      add kfit "$(ms "$bin" action run app.resize.image.fit --json --input-file "$work/fit.json")"
      cp "$work/last.out" "$work/kavio-fit.json"
      add kdec "$(ms "$driver" decode "$work/photo.png")"
      add kdec0 "$(ms "$driver" decode "$work/tiny.png")"
      add kenc "$(ms "$driver" encode "$work/small.raw" "$sw" "$sh" "$work/kavio-small.png")"
      add kenc0 "$(ms "$driver" encode "$work/tiny.raw" 1 1 "$work/kavio-tiny.png")"
    else
      add vfit "$(ms vips thumbnail "$work/photo.png" "$work/vips-fit.png" 1600 --height 1200)"
      add vdec "$(ms env VIPS_CONCURRENCY=1 vips avg "$work/photo.png")"
      add vdec0 "$(ms env VIPS_CONCURRENCY=1 vips avg "$work/tiny.png")"
      add venc "$(ms env VIPS_CONCURRENCY=1 vips pngsave "$work/small.v" "$work/vips-small.png")"
      add venc0 "$(ms env VIPS_CONCURRENCY=1 vips pngsave "$work/tiny.v" "$work/vips-tiny.png")"
    fi
  done
done

# The same picture size on both sides.
kw=$(jq -r '.to.w' "$work/kavio-fit.json")
kh=$(jq -r '.to.h' "$work/kavio-fit.json")
kpath=$(jq -r '.artifact.path' "$work/kavio-fit.json")
aw=$(vipsheader -f width "$kpath")
ah=$(vipsheader -f height "$kpath")
vw=$(vipsheader -f width "$work/vips-fit.png")
vh=$(vipsheader -f height "$work/vips-fit.png")
status=0
if [ "$kw" != "$vw" ] || [ "$kh" != "$vh" ] || [ "$aw" != "$vw" ] || [ "$ah" != "$vh" ]; then
  echo "the outputs differ: kavio ${kw}×${kh} (its file ${aw}×${ah}), vips ${vw}×${vh}" >&2
  status=1
fi

row() {  # name kavio-ms vips-ms note
  awk -v s="$1" -v k="$2" -v v="$3" -v n="$4" 'BEGIN { if (v < 1) v = 1; if (k < 1) k = 1; printf "%-12s %9.0f %9.0f %8.2f   %s\n", s, k, v, k / v, n }'
}
med() { echo "${t[$1]}" | median; }
net() {  # key base-key : median of the samples less the median of the base
  awk -v a="$(med "$1")" -v b="$(med "$2")" 'BEGIN { print a - b }'
}
size() { stat -c %s "$1"; }
echo "4000×3000 photo, $runs rounds, medians in ms; load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "(wall: what the user waits; cpu: user + system time of the process and its children, which a busy"
echo " machine stretches less: there a program with more threads gets more of the cores)"
echo "row            kavio ms   vips ms  kavio/vips"
row "fit wall" "$(med kfit)" "$(med vfit)" "whole processes, ${kw}×${kh} both"
row "fit cpu" "$(med kfit.cpu)" "$(med vfit.cpu)" "PNG $(size "$kpath") B (RGBA) vs $(size "$work/vips-fit.png") B (RGB)"
row "decode wall" "$(net kdec kdec0)" "$(net vdec vdec0)" "one thread, start-up taken off (kavio $(med kdec0), vips $(med vdec0))"
row "decode cpu" "$(net kdec.cpu kdec0.cpu)" "$(net vdec.cpu vdec0.cpu)" ""
row "encode wall" "$(net kenc kenc0)" "$(net venc venc0)" "${sw}×${sh} RGBA, kavio in bands on several threads, vips one, start-up taken off"
row "encode cpu" "$(net kenc.cpu kenc0.cpu)" "$(net venc.cpu venc0.cpu)" "PNG $(size "$work/kavio-small.png") B vs $(size "$work/vips-small.png") B"
echo "fit wall samples: kavio${t[kfit]}; vips${t[vfit]}"
exit "$status"
