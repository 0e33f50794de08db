#!/usr/bin/env bash
# BLAKE3 of one large file with all cores: Kavio's hasher (the one snapshots
# use for large files, through the bench_blake3 driver) against Debian's b3sum,
# as whole processes, taking turns (the order flips every round), at least 5
# rounds, medians; the file is in the page cache for both. The two hashes must
# be equal. Prints both figures and the ratio (goal: at most 1.2x b3sum).
# Usage: bench/blake3.sh [build folder, default build]
# Knobs: BENCH_RUNS (7), BENCH_MIB (1024), BENCH_TMP (/tmp), BENCH_KEEP=1.
# Exit status: 0 goal met, 1 missed or the hashes differ, 2 something could not run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runs="${BENCH_RUNS:-7}"
[ "$runs" -ge 5 ] || { echo "BENCH_RUNS must be at least 5" >&2; exit 2; }
command -v b3sum >/dev/null || { echo "b3sum is not installed (scripts/setup.sh)" >&2; exit 2; }
cmake --build "$build" --target bench_blake3 >/dev/null
driver="$build/bench_blake3"

work="$(mktemp -d "${BENCH_TMP:-/tmp}/kavio-blake3-bench-XXXXXX")"
if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "kept in $work"; else trap 'rm -rf "$work"' EXIT; fi
file="$work/data.bin"
head -c "$(( ${BENCH_MIB:-1024} * 1024 * 1024 ))" /dev/urandom >"$file"
cat "$file" >/dev/null  # into the page cache

k_hash=$("$driver" "$file" | cut -d' ' -f1)
b_hash=$(b3sum --no-names "$file")
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
status=0
python3 - "$driver" "$file" "$runs" "$k_hash" "$b_hash" <<'PY' || status=$?
import statistics, subprocess, sys, time
driver, path, runs, k_hash, b_hash = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
sides = {"kavio": [driver, path], "b3sum": ["b3sum", "--no-names", path]}
times = {s: [] for s in sides}
for r in range(runs):
    for s in (("kavio", "b3sum") if r % 2 == 0 else ("b3sum", "kavio")):
        t0 = time.perf_counter()
        subprocess.run(sides[s], check=True, stdout=subprocess.DEVNULL)
        times[s].append(time.perf_counter() - t0)
k, b = statistics.median(times["kavio"]), statistics.median(times["b3sum"])
mib = __import__("os").path.getsize(path) // (1024 * 1024)
print(f"{'median of ' + str(runs) + ' rounds':<32} {'kavio':>8} {'b3sum':>8} {'ratio':>7}")
print(f"{'BLAKE3 of ' + str(mib) + ' MiB, all cores (s)':<32} {k:8.3f} {b:8.3f} {k / b:7.2f}")
same = k_hash == b_hash
print(f"hashes equal: {'yes' if same else 'NO'} ({k_hash})")
ok = same and k / b <= 1.2
print(f"goal: at most 1.2x b3sum: {'met' if ok else 'MISSED'}")
sys.exit(0 if ok else 1)
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
