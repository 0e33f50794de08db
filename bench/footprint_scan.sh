#!/usr/bin/env bash
# The footprint scan runs its probes side by side, so it should take about as
# long as its slowest probe, Claude Code's own `claude mcp list` (which starts
# every attached MCP server to check it). In a throw-away home with the real
# Claude Code (tests/node_modules) and three connectors attached:
#   - times `kavio-mini action run runtime.footprint.inspect`
#   - times `claude mcp list` alone, the peer the scan waits for
#   - prints the median wall time of each and the ratio (goal: at most 1.5)
# Usage: bench/footprint_scan.sh [path of kavio-mini, default build/kavio-mini]
# Knobs: BENCH_RUNS (5).
# Exit status: 0 measured, 2 a run failed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/kavio-mini}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
claude="$here/../tests/node_modules/.bin/claude"
[ -x "$claude" ] || { echo "no Claude Code at $claude (run scripts/setup.sh)" >&2; exit 2; }
runs="${BENCH_RUNS:-5}"

home="$(mktemp -d "${TMPDIR:-/tmp}/kavio-bench-footprint-XXXXXX")"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.npm-global/bin" "$home/.local/bin" "$home/.kavio"
ln -s "$(readlink -f "$claude")" "$home/.npm-global/bin/claude"
# Each server check starts `npx`; this one answers at once, so the figure is
# Claude Code's own start-up and listing, not a download.
printf '#!/bin/sh\nsleep 0.2\nexit 1\n' > "$home/.local/bin/npx"
chmod +x "$home/.local/bin/npx"
export HOME="$home" KAVIO_TEST_HOME="$home" CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1
unset USERPROFILE CODEX_HOME CLAUDE_CONFIG_DIR
export PATH="$home/.local/bin:$home/.npm-global/bin:$PATH"
for server in filesystem memory sequential-thinking; do
  "$claude" mcp add "$server" --scope user -- npx -y "$server" >/dev/null
done

# Median wall time in milliseconds of a command run $runs times.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "run failed: $*" >&2; exit 2; }
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}

scan=$(median_ms "$bin" action run runtime.footprint.inspect)
peer=$(median_ms "$claude" mcp list)
echo "footprint scan (all probes): ${scan} ms"
echo "claude mcp list (one probe): ${peer} ms"
awk -v a="$scan" -v b="$peer" 'BEGIN { printf "ratio scan / slowest probe: %.2f (goal: at most 1.5)\n", a / b }'
