#!/usr/bin/env bash
# Office → PDF, warm, a file not converted before: kavio-mini's whole path
# (`kavio-mini --office-pdf-test <file>`: a process of its own, its kept
# LibreOffice profile, a private work folder, the PDF moved into its cache)
# against LibreOffice run directly on the same document with a kept profile of
# its own and the same switches. The two sides take turns; one run each first
# warms both profiles and is not counted; each run converts a fresh copy of the
# document (another name), so neither side finds a cached PDF.
# Only the converting process is timed on either side: kavio-mini's JSON
# report is read after its clock stops (a python start alone costs a few
# hundred milliseconds on a busy machine).
# Prints each side's median wall time with its spread (quartiles, min–max),
# the ratio of the medians (goal <= 1.02), the median and quartiles of the
# rounds' own ratios (each round's two runs saw the same load), and the page
# counts of both PDFs, which must be equal.
# Usage: bench/office_pdf.sh [path of kavio-mini] [document]
#   defaults: build/kavio-mini, tests/doc/fixtures/deck.pptx
# Knobs: BENCH_RUNS (9, at least 5).
# Exit status: 0 measured with equal outputs, 1 outputs differ, 2 a run failed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/kavio-mini}"
doc="${2:-$here/../tests/doc/fixtures/deck.pptx}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
[ -f "$doc" ] || { echo "no document at $doc" >&2; exit 2; }
soffice="$(command -v soffice || true)"
[ -n "$soffice" ] || { echo "LibreOffice (soffice) is not installed" >&2; exit 2; }
runs="${BENCH_RUNS:-9}"
[ "$runs" -ge 5 ] || { echo "BENCH_RUNS must be at least 5" >&2; exit 2; }
ext="${doc##*.}"

work="$(mktemp -d "${TMPDIR:-/tmp}/kavio-bench-office-XXXXXX")"
trap 'rm -rf "$work"' EXIT
home="$work/home"
mkdir -p "$home" "$work/docs" "$work/peer-out"
export HOME="$home" KAVIO_TEST_HOME="$home"
unset USERPROFILE
peer_profile="file://$work/peer-profile"

now_ns() { date +%s%N; }
pages() { python3 -c 'import re,sys; print(len(re.findall(rb"/Type\s*/Page[^s]", open(sys.argv[1],"rb").read())))' "$1"; }

# Each side's run: the converting process alone, its report into $work/report.
kavio_run() {  # <document>
  "$bin" --office-pdf-test "$1" >"$work/report" || { echo "kavio-mini failed: $(cat "$work/report")" >&2; exit 2; }
}
peer_run() {  # <document>
  "$soffice" "-env:UserInstallation=$peer_profile" --headless --norestore --nolockcheck \
    --convert-to pdf --outdir "$work/peer-out" "$1" >/dev/null 2>&1 || { echo "soffice failed" >&2; exit 2; }
}
# The PDF a run made, checked after its clock stopped.
kavio_pdf() {  # <document> -> prints the PDF's path
  python3 -c 'import json,sys; r=json.load(sys.stdin); print(r["pdf"]) if r.get("ok") and r.get("pdf") else sys.exit(1)' <"$work/report" \
    || { echo "kavio-mini made no PDF: $(cat "$work/report")" >&2; exit 2; }
}
peer_pdf() {  # <document> -> prints the PDF's path
  local pdf="$work/peer-out/$(basename "${1%.*}").pdf"
  [ -s "$pdf" ] || { echo "soffice made no PDF" >&2; exit 2; }
  echo "$pdf"
}

n=0
fresh_copy() { n=$((n + 1)); cp "$doc" "$work/docs/doc-$n.$ext"; echo "$work/docs/doc-$n.$ext"; }

echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
first="$(fresh_copy)"; kavio_run "$first"; kavio_pdf "$first" >/dev/null
first="$(fresh_copy)"; peer_run "$first"; peer_pdf "$first" >/dev/null

kavio_ms=()
peer_ms=()
unequal=0
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then order="kavio peer"; else order="peer kavio"; fi
  for side in $order; do
    file="$(fresh_copy)"
    t0=$(now_ns)
    "${side}_run" "$file"
    t1=$(now_ns)
    ms=$(( (t1 - t0) / 1000000 ))
    pdf="$("${side}_pdf" "$file")"
    if [ "$side" = kavio ]; then kavio_ms+=("$ms"); kavio_pages=$(pages "$pdf"); else peer_ms+=("$ms"); peer_pages=$(pages "$pdf"); fi
  done
  [ "$kavio_pages" = "$peer_pages" ] || unequal=$((unequal + 1))
done

python3 - "$runs" "${kavio_ms[*]}" "${peer_ms[*]}" <<'PY'
import statistics, sys
runs = sys.argv[1]
k = [int(x) for x in sys.argv[2].split()]
p = [int(x) for x in sys.argv[3].split()]
mk, mp = statistics.median(k), statistics.median(p)
def spread(v):
    q = statistics.quantiles(v, n=4)
    return f"quartiles {q[0]:.0f}-{q[2]:.0f}, min-max {min(v)}-{max(v)}"
paired = [a / b for a, b in zip(k, p)]
qr = statistics.quantiles(paired, n=4)
print(f"office -> PDF, warm, a new file each run, median of {runs} runs each:")
print(f"  kavio-mini --office-pdf-test: {mk:.0f} ms ({spread(k)}; runs {k})")
print(f"  soffice --convert-to pdf:     {mp:.0f} ms ({spread(p)}; runs {p})")
print(f"  ratio of the medians {mk / mp:.2f} (goal <= 1.02)")
print(f"  ratio within each round: median {statistics.median(paired):.2f}, quartiles {qr[0]:.2f}-{qr[2]:.2f}")
PY
echo "machine load afterwards: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$unequal" -ne 0 ]; then
  echo "OUTPUTS DIFFER: the PDFs' page counts were not the same in $unequal rounds (kavio $kavio_pages, soffice $peer_pages)"
  exit 1
fi
echo "outputs: both PDFs have $kavio_pages pages"
