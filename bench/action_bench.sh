#!/usr/bin/env bash
# Headless latency of the action surfaces:
#   - wall time of `kavio-mini action list` (a fresh process each time)
#   - MCP initialize + tools/list round trip, from spawning the server
#   - median of 1,000 sequential tools/call of a cheap read action on one server
# Usage: bench/action_bench.sh [path of kavio-mini]   (default build/kavio-mini)
# Runs in a throw-away home, so the action log and journal it writes go nowhere.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/kavio-mini}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }

home="$(mktemp -d /tmp/kavio-bench-XXXXXX)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" KAVIO_TEST_HOME="$home"
unset USERPROFILE

node "$here/action_bench.mjs" "$bin"
