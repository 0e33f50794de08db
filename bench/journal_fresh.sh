#!/usr/bin/env bash
# runtime.journal.inspect from a fresh process, as `kavio-mini action run` (a
# script, an AI tool) calls it: one busy day of BENCH_LINES entries (20,000),
# three peers timed in one run, taking turns (the order turns every round),
# whole processes, medians:
#   - bare:     `action run` of the cheapest read action there is
#               (runtime.automation.inspect: one small file, usually missing)
#   - kept:     `action run runtime.journal.inspect`, the day's kept index in
#               place (what every call after the first finds)
#   - rebuilt:  the same with the kept index deleted before each call: the
#               day read whole and its kept index written (the first call of
#               a day; every call read the day whole before the index
#               outlived the process)
# Every call records its own journal entry, so the day grows as it would.
# Prints the medians in milliseconds and kept / bare (goal: at most 2.0) and
# rebuilt / bare. Before timing, the two ways must answer alike.
# Usage: bench/journal_fresh.sh [build folder, default build]
#   Meaningful figures want a Release build on a quiet machine.
# Knobs: BENCH_RUNS (21, at least 5), BENCH_LINES (20000), BENCH_KEEP=1.
# Exit status: 0 measured with equal answers, 1 the answers differ, 2 something could not run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${BENCH_RUNS:-21}"
lines="${BENCH_LINES:-20000}"
[ "$runs" -ge 5 ] || { echo "BENCH_RUNS must be at least 5" >&2; exit 2; }
bin="$build/kavio-mini"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
  echo "warning: $build is not a Release build; its times say little" >&2
fi

home="$(mktemp -d "${TMPDIR:-/tmp}/kavio-journal-fresh-XXXXXX")"
if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "kept in $home"; else trap 'rm -rf "$home"' EXIT; fi
export HOME="$home" KAVIO_TEST_HOME="$home"
unset USERPROFILE

echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
status=0
python3 - "$bin" "$home" "$lines" "$runs" <<'PY' || status=$?
import datetime, json, os, random, shutil, statistics, subprocess, sys, time

binary, home, count, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
folder = os.path.join(home, ".kavio", "journal")
kept_folder = os.path.join(folder, ".index")
os.makedirs(folder, exist_ok=True)

# A day as the journal writes it: action runs of the three surfaces, chat tool
# calls with the files they touched, a few notes; all of today so far.
rng = random.Random(1)
now = int(time.time() * 1000)
day_start = now - now % 86_400_000
step = max(1, min(4000, (now - day_start) // (count + 1)))
actions = ["runtime.driver.inspect", "runtime.journal.inspect", "runtime.usage_local.inspect",
           "runtime.driver.apply", "runtime.backup.create", "app.resize.image.fit"]
def entry(at):
    kind = rng.random()
    if kind < 0.7:
        via = rng.choice(["gui", "cli", "mcp"])
        ok = rng.random() > 0.05
        e = {"actor": "ai" if via == "mcp" else "human", "at": at, "err": None if ok else "invalid_input",
             "keys": sorted(rng.sample(["days", "provider_id", "input", "confirm"], 2)), "kind": "action",
             "ms": rng.randint(1, 900), "name": rng.choice(actions), "ok": ok, "v": 1, "via": via}
    elif kind < 0.95:
        e = {"actor": "ai", "agent": "kavio", "at": at, "err": None, "kind": "tool", "ms": rng.randint(1, 90),
             "name": rng.choice(["read_file", "write_file", "edit_file", "run_command"]), "ok": True,
             "target": f"/home/me/work/project/src/file_{rng.randint(0, 300)}.ts", "v": 1, "via": "chat"}
    else:
        e = {"actor": "system", "at": at, "kind": "note", "name": "journal.enabled", "note": "用户开启了行为记录",
             "ok": True, "v": 1, "via": "system"}
    return json.dumps(e, ensure_ascii=False, separators=(",", ":"), sort_keys=True)
day_name = "events-" + datetime.datetime.fromtimestamp(day_start / 1000, datetime.timezone.utc).strftime("%Y-%m-%d") + ".jsonl"
with open(os.path.join(folder, day_name), "w", encoding="utf-8") as f:
    f.write("\n".join(entry(day_start + (i + 1) * step) for i in range(count)) + "\n")
print(f"day file: {count} entries, {os.path.getsize(os.path.join(folder, day_name)) / 1e6:.1f} MB")

def run(action):
    start = time.perf_counter()
    done = subprocess.run([binary, "action", "run", action], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = (time.perf_counter() - start) * 1000
    if done.returncode != 0:
        sys.stderr.write(f"{action} failed ({done.returncode}): {done.stderr.decode(errors='replace')[-500:]}\n")
        sys.exit(2)
    return elapsed, done.stdout

def drop_kept():
    shutil.rmtree(kept_folder, ignore_errors=True)

# The two ways answer alike (the journal switched off meanwhile, so that the
# calls add no entries between them).
switch = os.path.join(folder, "enabled.json")
with open(switch, "w") as f:
    f.write('{"enabled":false}')
drop_kept()
_, rebuilt_answer = run("runtime.journal.inspect")
if not os.path.isdir(kept_folder) or not os.listdir(kept_folder):
    sys.stderr.write("the inspection left no kept index\n")
    sys.exit(1)
_, kept_answer = run("runtime.journal.inspect")
def comparable(answer):  # `since` is the moment of the call
    doc = json.loads(answer)
    del doc["summary"]["since"]
    return doc
if comparable(rebuilt_answer) != comparable(kept_answer):
    sys.stderr.write("the answers differ with and without the kept index\n")
    sys.exit(1)
total = json.loads(kept_answer)["summary"]["total"]
print(f"answers equal with and without the kept index ({total} entries summarised)")
os.remove(switch)

peers = {
    "bare (runtime.automation.inspect)": lambda: run("runtime.automation.inspect")[0],
    "inspect, kept index": lambda: run("runtime.journal.inspect")[0],
    "inspect, index rebuilt": lambda: (drop_kept(), run("runtime.journal.inspect")[0])[1],
}
# The rebuilt peer writes the kept index anew, so the kept peer always finds one.
for peer in peers.values():  # warms the page cache
    peer()
times = {name: [] for name in peers}
order = list(peers)
for r in range(runs):
    for name in (order if r % 2 == 0 else order[::-1]):
        times[name].append(peers[name]())
med = {name: statistics.median(t) for name, t in times.items()}
bare = med["bare (runtime.automation.inspect)"]
print(f"{runs} rounds, medians in ms:")
for name, value in med.items():
    print(f"  {name:<36} {value:8.2f}")
print(f"inspect with kept index / bare: {med['inspect, kept index'] / bare:.2f}x (goal: at most 2.0x)")
print(f"inspect rebuilding its index / bare: {med['inspect, index rebuilt'] / bare:.2f}x")
PY
echo "machine load afterwards: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
