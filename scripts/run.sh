#!/usr/bin/env bash
# Set-up, build, then start the application. build/ holds the executable and
# its page alone (no test binaries, which scripts/test.sh builds in
# build-asan/), each target's files compiled in batches as in the test build:
# a fresh clone opens the window in about half the time of building all.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
KAVIO_CMAKE_ARGS="-DKAVIO_UNITY_BUILD=ON -DKAVIO_CXX_TESTS=OFF -DKAVIO_WEB_TESTS=OFF" \
  KAVIO_BUILD_TARGETS=kavio-mini bash scripts/build.sh
exec ./build/kavio-mini "$@"
