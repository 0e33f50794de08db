#!/usr/bin/env bash
# Snapshots side by side with a peer (Debian's restic, local repository) on one
# generated tree in a throw-away home:
#   - writes ~/.claude with 20,000 files / 240 MiB of mixed sizes and some duplicates
#   - Kavio: `kavio-mini action run runtime.backup.create` into a second folder
#     (the stand-in for the USB drive), first snapshot and an unchanged second one
#   - restic: `restic init`, then `restic backup` of the same folder, twice
#   - restores Kavio's first snapshot over an emptied ~/.claude and compares it
#     with a copy of the original (`diff -r`)
#   - prints each time and the ratios (goals: first snapshot at most restic's,
#     unchanged second snapshot under 0.5 s, restored tree identical)
# Usage: bench/backup.sh [path of kavio-mini, default build/kavio-mini]
#   The figures mean something only for a Release build.
# Knobs: BENCH_FILES (20000), BENCH_MIB (240), BENCH_TMP (/tmp), BENCH_KEEP=1.
# Exit status: 0 goals met, 1 a goal missed or the restore differs, 2 a run failed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/kavio-mini}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
command -v restic >/dev/null || { echo "restic is not installed (scripts/setup.sh)" >&2; exit 2; }

work="$(mktemp -d "${BENCH_TMP:-/tmp}/kavio-backup-bench-XXXXXX")"
if [ "${BENCH_KEEP:-0}" = 1 ]; then
  echo "kept in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
home="$work/home"; usb="$work/usb"; repo="$work/restic-repo"
mkdir -p "$home" "$usb"
python3 "$here/backup/gen_tree.py" --root "$home/.claude" --files "${BENCH_FILES:-20000}" --mib "${BENCH_MIB:-240}"
cp -a "$home/.claude" "$work/reference"

# One environment for both programs: the throw-away home, no desktop apps to close.
export HOME="$home" KAVIO_TEST_HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$work/cache"
export HOSTNAME=bench-box RESTIC_PASSWORD=bench-password
unset USERPROFILE COMPUTERNAME NAME KAVIO_KEEP_SNAPSHOTS

now() { date +%s.%N; }
timed() {  # timed VAR command...: runs the command, puts its wall time in seconds into VAR
  local var="$1"; shift
  local t0; t0=$(now)
  "$@" >"$work/last.out" 2>&1 || { echo "failed: $*" >&2; cat "$work/last.out" >&2; exit 2; }
  printf -v "$var" '%s' "$(echo "$(now) - $t0" | bc -l)"
}
kavio_backup() { "$bin" action run runtime.backup.create --yes --input "{\"dest_root\":\"$usb\"}"; }

timed k1 kavio_backup
timed k2 kavio_backup
restic --repo "$repo" init -q >/dev/null
timed r1 restic --repo "$repo" backup -q "$home/.claude"
timed r2 restic --repo "$repo" backup -q "$home/.claude"

first="$(ls "$usb/Kavio-Sync/bench-box/snapshots/" | sort -n | head -1)"
rm -rf "$home/.claude"
timed kr "$bin" action run runtime.backup.restore --yes \
  --input "{\"backup_dir\":\"$usb/Kavio-Sync/bench-box/snapshots/$first\"}"
same=yes
diff -r "$work/reference" "$home/.claude" >/dev/null || same=no

store=$(du -sm "$usb" | cut -f1); rstore=$(du -sm "$repo" | cut -f1)
printf '%-34s %8s %8s %8s\n' "" kavio restic ratio
printf '%-34s %8.3f %8.3f %8.2f\n' "first snapshot (s)" "$k1" "$r1" "$(echo "$k1 / $r1" | bc -l)"
printf '%-34s %8.3f %8.3f %8.2f\n' "unchanged second snapshot (s)" "$k2" "$r2" "$(echo "$k2 / $r2" | bc -l)"
printf '%-34s %8s %8s\n' "store size (MiB)" "$store" "$rstore"
printf '%-34s %8.3f\n' "restore of the first snapshot (s)" "$kr"
echo "restored tree identical (diff -r): $same"

status=0
(( $(echo "$k1 <= $r1" | bc -l) )) || { echo "goal missed: first snapshot slower than restic"; status=1; }
(( $(echo "$k2 < 0.5" | bc -l) )) || { echo "goal missed: unchanged snapshot took 0.5 s or more"; status=1; }
[ "$same" = yes ] || { echo "goal missed: the restored tree differs"; status=1; }
exit $status
