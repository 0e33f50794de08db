#!/usr/bin/env bash
# Set-up, the build, then every test, as CI runs them: build-asan/
# (RelWithDebInfo with AddressSanitizer and UndefinedBehaviorSanitizer, each
# target's files compiled in batches) builds
# the executable, the command harness, the page and every C++ test, and runs
# the C++ tests and the page's unit and browser tests in one run. The programs
# the tests start (kavio-mini, the command harness) are sanitized too, and the
# first report ends the test.
# The tests run with HOME at an empty temporary folder, which must still be
# empty when they are done: no test writes into the account's home.
#   KAVIO_JOBS       parallel build jobs (every core unless given)
#   KAVIO_TEST_JOBS  parallel tests, unless given: one and a half times the
#                    cores on a quiet machine (the parts of the test binaries
#                    wait on the programs they start about a third of their
#                    time), one fewer for each unit of the load that the rest
#                    of the machine had when this script started, down to half
#                    the cores; when KAVIO_JOBS is given (a shared machine) at
#                    most that many. A busy machine gets a slower run rather
#                    than sanitized tests starving one another.
set -euo pipefail
cd "$(dirname "$0")/.."
cores=$(nproc)
# The load before this run's own build: how many of the cores this run may use
# (all of them, or those taskset gave it) the rest of the machine keeps busy,
# measured over two seconds; the load average when /proc/stat cannot tell.
outside_load() {
  local allowed cpus first last part parts b1 a1 b2 a2
  allowed=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status 2>/dev/null)
  cpus=""
  IFS=, read -r -a parts <<<"$allowed"
  for part in "${parts[@]}"; do
    first=${part%-*}
    last=${part#*-}
    for ((c = first; c <= last; c++)); do cpus+=" cpu$c"; done
  done
  sample() { awk -v want="$cpus " '
      index(want, " " $1 " ") { busy += $2 + $3 + $4 + $7 + $8 + $9; all += $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 }
      END { printf "%d %d\n", busy, all }' /proc/stat; }
  local before after
  if [ -n "$cpus" ] && before=$(sample) && sleep 2 && after=$(sample); then
    read -r b1 a1 <<<"$before"
    read -r b2 a2 <<<"$after"
    if ((a2 > a1)); then
      local n=${cpus//[^c]/}
      echo $(( ((b2 - b1) * ${#n} * 2 + (a2 - a1)) / ((a2 - a1) * 2) ))
      return
    fi
  fi
  awk '{ printf "%d", $1 + 0.5 }' /proc/loadavg 2>/dev/null || echo 0
}
outside_load=$(outside_load)
test_jobs=$((cores * 3 / 2 - outside_load))
((test_jobs >= cores / 2)) || test_jobs=$((cores / 2))
if [ -n "${KAVIO_JOBS:-}" ] && ((KAVIO_JOBS < test_jobs)); then test_jobs="$KAVIO_JOBS"; fi
((test_jobs >= 1)) || test_jobs=1
test_jobs="${KAVIO_TEST_JOBS:-$test_jobs}"
bash scripts/setup.sh
jobs="${KAVIO_JOBS:-$cores}"
export KAVIO_JOBS="$jobs"

start=$(date +%s)
KAVIO_BUILD_DIR=build-asan BUILD_TYPE=RelWithDebInfo \
  KAVIO_CMAKE_ARGS="-DKAVIO_SANITIZE=ON -DKAVIO_UNITY_BUILD=ON -DKAVIO_CXX_TESTS=ON -DKAVIO_WEB_TESTS=ON" bash scripts/build.sh
built=$(date +%s)

status=0
empty_home=$(mktemp -d "${TMPDIR:-/tmp}/kavio-ci-home-XXXXXX")
# Every sanitizer report, also of a child whose failure a test expected, lands
# here; the run fails when there is one.
reports=$(mktemp -d "${TMPDIR:-/tmp}/kavio-ci-sanitizer-XXXXXX")
trap 'rm -rf "$empty_home" "$reports"' EXIT
# The run's seed draws which tests share a process and in which order they run
# (cmake/modules.cmake); a failure is run again the same way with the same seed.
export KAVIO_TEST_SEED="${KAVIO_TEST_SEED:-$(( $(od -An -N4 -tu4 /dev/urandom) % 99999 + 1 ))}"
echo "[test] seed $KAVIO_TEST_SEED (KAVIO_TEST_SEED=$KAVIO_TEST_SEED bash scripts/test.sh runs the same draw)"
# The window and browser tests (label "heavy") each take one "display": a
# quarter as many as the tests that run at once (rounded), at least one.
displays=$(((test_jobs + 2) / 4))
((displays >= 1)) || displays=1
resources=$(mktemp "${TMPDIR:-/tmp}/kavio-ci-resources-XXXXXX")
printf '{"version":{"major":1,"minor":0},"local":[{"display":[{"id":"0","slots":%d}]}]}\n' "$displays" >"$resources"
trap 'rm -rf "$empty_home" "$reports" "$resources"' EXIT
# The test cases' own entries (label "single") are left out: the parts run
# every one of them.
(cd build-asan && HOME="$empty_home" ASAN_OPTIONS="log_path=$reports/asan" UBSAN_OPTIONS="log_path=$reports/ubsan" \
   ctest --output-on-failure -j "$test_jobs" --resource-spec-file "$resources" --timeout 300 -LE single) || status=1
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
echo "[test] sanitizer build $((built - start)) s, tests $((done_at - built)) s ($test_jobs at a time, $displays of them windows or browsers; load $outside_load of $cores cores at the start; seed $KAVIO_TEST_SEED)"
exit "$status"
