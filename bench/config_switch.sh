#!/usr/bin/env bash
# The driver switch on large settings files, side by side with a peer that
# does the same edit the simplest way (python3: json.load, set the five
# variables, json.dump of the whole file):
#   - writes Claude Code settings.json files of the given sizes into throw-away
#     homes: a 5 MB file (big permission lists, a history-like object of many
#     members, long texts) and a file with 20,000 members in one object
#   - times `kavio-mini action run runtime.driver.apply` switching Claude Code to
#     the cloud preset, then back with `official`, and the peer's load-edit-dump
#     of the same file, alternating, at least 5 rounds each
#   - checks that after `official` the file is the original byte for byte
#   - prints the median wall times of both and the ratios (kavio / peer)
# Usage: bench/config_switch.sh [path of kavio-mini, default build/kavio-mini]
#   The figures mean something only for a Release build on a quiet machine:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-bench -j4 --target kavio-mini
#   bench/config_switch.sh build-bench/kavio-mini
# Knobs: BENCH_RUNS (5), BENCH_TMP (/tmp).
# Exit status: 0 every restore byte for byte, 1 a restore differed, 2 a run failed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/kavio-mini}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
cache="$(dirname "$bin")/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$cache"; then
  echo "warning: $bin is not a Release build; its times say little" >&2
fi
work="$(mktemp -d "${BENCH_TMP:-/tmp}/kavio-switch-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
python3 "$here/config_switch/compare.py" --kavio "$bin" --work "$work" --runs "${BENCH_RUNS:-5}"
