#!/usr/bin/env bash
# Snapshots side by side with a peer, Debian's restic (local repository), on
# generated trees in a throw-away home (bench/backup/compare.py does the work):
#   - 20,000 files / 240 MiB of mixed sizes with some duplicates and some 0600
#     files: per round and side a first snapshot into a fresh store, an
#     unchanged second one, and a restore of the first into a place without
#     the data, compared with the original byte for byte and by mode
#   - 85,000 files / 1 GiB: the peak memory of an unchanged snapshot
#   - sides: Kavio, restic --compression off (stores as Kavio does) and restic
#     with its default compression; each round runs all three, the order
#     turning every round; at least 5 rounds; medians
#   - prints every side's figure and Kavio's ratio to each restic, and the goals
#     (first at most 0.7x, unchanged 0.1x, restore 0.5x, peak memory 1.0x of
#     restic --compression off)
# Usage: bench/backup.sh [path of kavio-mini, default build/kavio-mini]
#   The figures mean something only for a Release build on a quiet machine.
# Knobs: BENCH_RUNS (5, at least 5), BENCH_FILES (20000), BENCH_MIB (240),
#   BENCH_BIG_FILES (85000; 0 skips the memory tree), BENCH_BIG_MIB (1024),
#   BENCH_TMP (/tmp), BENCH_KEEP=1 keeps the work folder.
# Exit status: 0 goals met, 1 a goal missed or a restored tree differs, 2 a run failed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/kavio-mini}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
command -v restic >/dev/null || { echo "restic is not installed (scripts/setup.sh)" >&2; exit 2; }
runs="${BENCH_RUNS:-5}"
[ "$runs" -ge 5 ] || { echo "BENCH_RUNS must be at least 5" >&2; exit 2; }

work="$(mktemp -d "${BENCH_TMP:-/tmp}/kavio-backup-bench-XXXXXX")"
if [ "${BENCH_KEEP:-0}" = 1 ]; then
  echo "kept in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
python3 "$here/backup/compare.py" --kavio "$bin" --work "$work" --runs "$runs" \
  --files "${BENCH_FILES:-20000}" --mib "${BENCH_MIB:-240}" \
  --big-files "${BENCH_BIG_FILES:-85000}" --big-mib "${BENCH_BIG_MIB:-1024}" && status=0 || status=$?
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
