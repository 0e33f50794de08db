#!/usr/bin/env bash
# Set-up, build, then every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
start=$(date +%s)
bash scripts/build.sh
built=$(date +%s)
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 300
echo "[test] build $((built - start)) s, tests $(( $(date +%s) - built )) s"
