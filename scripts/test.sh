#!/usr/bin/env bash
# Set-up, the two builds, then every test, as CI runs them:
#  - build-asan/ (RelWithDebInfo with AddressSanitizer and
#    UndefinedBehaviorSanitizer) builds and runs every C++ test; the programs
#    they start (kavio-mini, the command harness) are sanitized too, and the
#    first report ends the test;
#  - build/ (Release) builds the executable, the page and the command harness,
#    and runs the page's unit and browser tests against them.
# The tests run with HOME at an empty temporary folder, which must still be
# empty when they are done: no test writes into the account's home.
#   KAVIO_JOBS  parallel build jobs and tests (every core unless given)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs="${KAVIO_JOBS:-$(nproc)}"
export KAVIO_JOBS="$jobs"

start=$(date +%s)
KAVIO_BUILD_DIR=build-asan BUILD_TYPE=RelWithDebInfo \
  KAVIO_CMAKE_ARGS="-DKAVIO_SANITIZE=ON -DKAVIO_CXX_TESTS=ON -DKAVIO_WEB_TESTS=OFF" bash scripts/build.sh
sanitized=$(date +%s)
KAVIO_BUILD_DIR=build KAVIO_CMAKE_ARGS="-DKAVIO_CXX_TESTS=OFF -DKAVIO_WEB_TESTS=ON" bash scripts/build.sh
built=$(date +%s)

status=0
empty_home=$(mktemp -d "${TMPDIR:-/tmp}/kavio-ci-home-XXXXXX")
# Every sanitizer report, also of a child whose failure a test expected, lands
# here; the run fails when there is one.
reports=$(mktemp -d "${TMPDIR:-/tmp}/kavio-ci-sanitizer-XXXXXX")
trap 'rm -rf "$empty_home" "$reports"' EXIT
run_tests() {
  (cd "$1" && HOME="$empty_home" ASAN_OPTIONS="log_path=$reports/asan" UBSAN_OPTIONS="log_path=$reports/ubsan" \
     ctest --output-on-failure -j "$jobs" --timeout 300) || status=1
}
run_tests build-asan
tested_sanitized=$(date +%s)
run_tests build
done_at=$(date +%s)

for report in "$reports"/*; do
  [ -e "$report" ] || continue
  echo "[test] sanitizer report $(basename "$report"):"
  cat "$report"
  status=1
done
if [ -n "$(ls -A "$empty_home")" ]; then
  echo "[test] the tests wrote into HOME ($empty_home):"
  (cd "$empty_home" && find . -mindepth 1 | sort | head -50)
  status=1
fi
echo "[test] sanitizer build $((sanitized - start)) s, main build $((built - sanitized)) s," \
     "sanitizer tests $((tested_sanitized - built)) s, page tests $((done_at - tested_sanitized)) s"
exit "$status"
