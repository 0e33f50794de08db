#!/usr/bin/env bash
# The local usage scan side by side with a peer (ccusage, pinned in
# bench/package.json) on generated Claude Code histories, one per size:
#   - writes a session-log corpus of the size into a throw-away home: replies
#     written as one record per content block, most of them streamed (partial
#     records before the blocks), some sessions resumed from earlier ones; its
#     records span fewer days than the window, so both programs read every file
#   - runs `kavio-mini action run runtime.usage_local.inspect --input {"days":N}`
#     and `ccusage daily --json --offline` over the same dates, HOME at the
#     corpus, in alternating order, at least 5 timed rounds
#   - checks that input, output, cache creation and cache read tokens are equal
#     to ccusage's and to the corpus's own count, and kavio's calls and yuan to
#     the corpus's
#   - prints for each side the median wall time, CPU time, cores busy and peak
#     RSS, the ratio, and the machine's load; with several sizes, a table of
#     them with kavio's time per GiB (the scan should grow linearly)
# Usage: bench/usage_scan.sh [sizes in MiB, default 500; several as "256 512 1024"] [path of kavio-mini, default build/kavio-mini]
#   The figures mean something only for a Release build on a quiet machine, e.g.
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-bench -j4 --target kavio-mini
#   bench/usage_scan.sh "256 512 1024" build-bench/kavio-mini
# Knobs: BENCH_DAYS (30), BENCH_RUNS (5, at least 5), BENCH_SEED (1), BENCH_TMP (/tmp),
#        BENCH_PREFILL (share of replies streamed, 0.6), BENCH_KEEP=1 keeps the
#        corpus folders for a look afterwards.
# Exit status: 0 equal totals, 1 different totals, 2 a run failed, 3 no such action yet.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
sizes="${1:-500}"
bin="${2:-$here/../build/kavio-mini}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
cache="$(dirname "$bin")/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$cache"; then
  echo "warning: $bin is not a Release build; its times say little" >&2
fi
for size in $sizes; do
  [[ "$size" =~ ^[0-9]+$ ]] && [ "$size" -gt 0 ] || { echo "sizes must be whole numbers of MiB" >&2; exit 2; }
done
days="${BENCH_DAYS:-30}"
[[ "$days" =~ ^[0-9]+$ ]] && [ "$days" -ge 3 ] || { echo "BENCH_DAYS must be 3 or more" >&2; exit 2; }

if [ ! -f "$here/node_modules/.package-lock.json" ] || [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
  # `npm ci` wants a lock entry for the peer's program on every platform, and a
  # registry need not carry them all; an install with the lock in place still
  # takes the pinned versions and checks them against the lock's hashes, and
  # --no-save leaves the lock as it is.
  (cd "$here" && npm install --no-save --no-audit --no-fund --loglevel=error)
fi
# The package's own launcher only finds and starts this native program; timing
# the program itself leaves node's start-up out of the peer's figure.
peer="$here/node_modules/@ccusage/ccusage-linux-x64/bin/ccusage"
if [ -f "$peer" ]; then
  chmod +x "$peer"
else
  peer="$here/node_modules/.bin/ccusage"
fi

work="$(mktemp -d "${BENCH_TMP:-/tmp}/kavio-usage-bench-XXXXXX")"
if [ "${BENCH_KEEP:-0}" = 1 ]; then
  echo "corpora kept in $work"
else
  trap 'rm -rf "$work"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
fi

# One time zone for the corpus, both programs and the window.
export TZ=UTC
summary="$work/summary.jsonl"
status=0
for size in $sizes; do
  echo "== $size MiB"
  home="$work/home-$size"
  # The records end a little before now and start two days after the window
  # does, so that no file lies outside either program's reach.
  python3 "$here/usage_scan/gen_corpus.py" --home "$home" --size-mib "$size" --seed "${BENCH_SEED:-1}" \
    --span-days $((days - 2)) --prefill "${BENCH_PREFILL:-0.6}"
  rc=0
  python3 "$here/usage_scan/compare.py" --home "$home" --kavio "$bin" --ccusage "$peer" \
    --days "$days" --runs "${BENCH_RUNS:-5}" --summary "$summary" || rc=$?
  [ "$rc" -eq 0 ] || [ "$status" -ne 0 ] || status=$rc
  [ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$home"
  echo
done

if [ -f "$summary" ] && [ "$(wc -l < "$summary")" -gt 1 ]; then
  python3 - "$summary" <<'EOF'
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
print("size MiB  kavio ms  ccusage ms  ratio  kavio cores  ccusage cores  kavio MiB  ccusage MiB  kavio ms/GiB  totals")
for r in rows:
    k, c = r["kavio"], r["ccusage"]
    print(f"{r['mib']:8.0f}  {k['wall'] * 1000:8.1f}  {c['wall'] * 1000:10.1f}  {r['ratio']:5.3f}  {k['cores']:11.2f}  "
          f"{c['cores']:13.2f}  {k['rss']:9.0f}  {c['rss']:11.0f}  {k['wall'] * 1000 / (r['mib'] / 1024):12.1f}  "
          f"{'equal' if r['equal'] else 'DIFFERENT'}")
EOF
fi
exit "$status"
