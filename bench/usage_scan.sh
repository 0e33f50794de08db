#!/usr/bin/env bash
# The local usage scan side by side with a peer (ccusage, pinned in
# bench/package.json) on one generated Claude Code history:
#   - writes a session-log corpus of the given size into a throw-away home
#   - runs `kavio-mini action run runtime.usage_local.inspect --input {"days":N}`
#     and `ccusage daily --json --offline` over the same dates, HOME at the corpus
#   - checks that input, output, cache creation and cache read tokens are equal
#   - prints the median wall time of each and the ratio (goal: Kavio at most half)
# Usage: bench/usage_scan.sh [size MiB, default 500] [path of kavio-mini, default build/kavio-mini]
#   The figures mean something only for a Release build, e.g.
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-bench -j4 --target kavio-mini
#   bench/usage_scan.sh 500 build-bench/kavio-mini
# Knobs: BENCH_DAYS (30), BENCH_RUNS (5), BENCH_SEED (1), BENCH_TMP (/tmp),
#        BENCH_KEEP=1 keeps the corpus folder for a look afterwards.
# Exit status: 0 equal totals, 1 different totals, 2 a run failed, 3 no such action yet.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
size="${1:-500}"
bin="${2:-$here/../build/kavio-mini}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
cache="$(dirname "$bin")/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$cache"; then
  echo "warning: $bin is not a Release build; its times say little" >&2
fi
[[ "$size" =~ ^[0-9]+$ ]] && [ "$size" -gt 0 ] || { echo "size must be a whole number of MiB" >&2; exit 2; }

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

home="$(mktemp -d "${BENCH_TMP:-/tmp}/kavio-usage-bench-XXXXXX")"
if [ "${BENCH_KEEP:-0}" = 1 ]; then
  echo "corpus kept in $home"
else
  trap 'rm -rf "$home"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
fi

# One time zone for the corpus, both programs and the window.
export TZ=UTC
python3 "$here/usage_scan/gen_corpus.py" --home "$home" --size-mib "$size" --seed "${BENCH_SEED:-1}"
python3 "$here/usage_scan/compare.py" --home "$home" --kavio "$bin" --ccusage "$peer" \
  --days "${BENCH_DAYS:-30}" --runs "${BENCH_RUNS:-5}"
