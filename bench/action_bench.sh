#!/usr/bin/env bash
# Headless latency of the action surfaces, each against a peer in the same run
# (the two sides take turns; medians; both figures and their ratio):
#   - wall time of `kavio-mini action list` in a fresh process, against a fresh
#     Node process printing the same listing
#   - MCP spawn + initialize + tools/list, against a minimal server written with
#     the official MCP SDK (bench/mcp_reference_server.mjs) serving the same tools
#   - p50 and p99 of 1,000 sequential tools/call of a cheap read action on one
#     server, against the same reference server doing the same work
# Both sides run in one throw-away home with the built-in mini-apps installed, as
# a desktop start leaves them, so kavio-mini's catalog holds their actions too.
# Usage: bench/action_bench.sh [path of kavio-mini]   (default build/kavio-mini)
#   The figures mean something only for a Release build on a quiet machine.
# Knobs: BENCH_RUNS (5, at least 5), BENCH_LIST_RUNS (20), BENCH_CALLS (1000).
# Exit status: 0 measured with equal outputs, 1 outputs differ, 2 a run failed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/kavio-mini}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
cache="$(dirname "$bin")/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$cache"; then
  echo "warning: $bin is not a Release build; its times say little" >&2
fi

if [ ! -f "$here/node_modules/.package-lock.json" ] || [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
  (cd "$here" && npm install --no-save --no-audit --no-fund --loglevel=error)
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kavio-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
home="$work/home"
mkdir -p "$home"
export HOME="$home" KAVIO_TEST_HOME="$home"
unset USERPROFILE KAVIO_APPS_ROOT

"$bin" --miniapp-ensure >/dev/null 2>&1 || { echo "installing the built-in mini-apps failed" >&2; exit 2; }
echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
status=0
node "$here/action_bench.mjs" "$bin" "$work" || status=$?
echo "machine load afterwards: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$status" -le 1 ] || status=2
exit "$status"
