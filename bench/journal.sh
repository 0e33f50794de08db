#!/usr/bin/env bash
# runtime.journal.inspect over a busy day, in a throw-away home:
#   - writes a day file of BENCH_LINES entries (20,000) as the journal writes
#     them (action runs of the three surfaces, chat tool calls, notes), all of
#     today, a few of yesterday
#   - times one inspection through the bench_journal driver three ways side by
#     side: the whole read (every file read again, every entry built: how the
#     inspection worked before it kept an index), the index cold and the index
#     warm (nothing new, and one entry appended), and checks the answers equal
#     (goal: a warm call within 10 ms)
#   - times BENCH_MCP_CALLS (100,000) tools/call of it pipelined into one
#     `kavio-mini mcp serve` (every call also records its own journal entry)
# Usage: bench/journal.sh [build folder, default build]
#   Meaningful figures want a Release build (see bench/usage_scan.sh).
# Knobs: BENCH_RUNS (15), BENCH_LINES (20000), BENCH_MCP_CALLS (100000), BENCH_KEEP=1.
# Exit status: 0 equal answers and every MCP call answered, 1 otherwise, 2 something could not run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${BENCH_RUNS:-15}"
lines="${BENCH_LINES:-20000}"
calls="${BENCH_MCP_CALLS:-100000}"
bin="$build/kavio-mini"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
  echo "warning: $build is not a Release build; its times say little" >&2
fi
cmake --build "$build" --target bench_journal >/dev/null
driver="$build/bench_journal"

home="$(mktemp -d "${TMPDIR:-/tmp}/kavio-journal-bench-XXXXXX")"
if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "kept in $home"; else trap 'rm -rf "$home"' EXIT; fi
export HOME="$home" KAVIO_TEST_HOME="$home"
unset USERPROFILE

python3 - "$home/.kavio/journal" "$lines" <<'PY'
import datetime, json, os, random, sys, time
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
rng = random.Random(1)
now = int(time.time() * 1000)
day_start = now - now % 86_400_000
step = max(1, min(4000, (now - day_start) // (count + 1)))
actions = ["runtime.driver.inspect", "runtime.journal.inspect", "runtime.usage_local.inspect",
           "runtime.driver.apply", "runtime.backup.create", "app.resize.image.fit"]
def name_of(ms):
    return "events-" + datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc).strftime("%Y-%m-%d") + ".jsonl"
def entry(at, i):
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
files = {}
for i in range(200):  # a few of yesterday
    at = day_start - 86_400_000 + i * 400_000
    files.setdefault(name_of(at), []).append(entry(at, i))
for i in range(count):
    at = day_start + (i + 1) * step
    files.setdefault(name_of(at), []).append(entry(at, i))
for name, text in files.items():
    with open(os.path.join(folder, name), "a", encoding="utf-8") as f:
        f.write("\n".join(text) + "\n")
PY

echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
status=0
"$driver" "$runs" || status=1

python3 - "$bin" "$calls" <<'PY' || status=1
import os, subprocess, sys, threading, time
binary, calls = sys.argv[1], int(sys.argv[2])
proc = subprocess.Popen([binary, "mcp", "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL)
request = b'{"jsonrpc":"2.0","id":%d,"method":"tools/call","params":{"name":"runtime_journal_inspect","arguments":{"days":1}}}\n'
def feed():
    proc.stdin.write(b'{"jsonrpc":"2.0","id":0,"method":"initialize","params":{}}\n')
    batch = []
    for i in range(1, calls + 1):
        batch.append(request % i)
        if len(batch) == 1000:
            proc.stdin.write(b"".join(batch))
            batch = []
    proc.stdin.write(b"".join(batch))
    proc.stdin.close()
start = time.perf_counter()
writer = threading.Thread(target=feed)
writer.start()
replies, errors, out_bytes, tail = 0, 0, 0, b""
fd = proc.stdout.fileno()
while True:
    chunk = os.read(fd, 1 << 20)
    if not chunk:
        break
    out_bytes += len(chunk)
    replies += chunk.count(b"\n")
    errors += chunk.count(b'"isError":true')
    tail = (tail + chunk)[-4096:]
writer.join()
proc.wait()
elapsed = time.perf_counter() - start
answered = replies - 1  # the initialize reply
print(f"mcp serve, {calls} pipelined tools/call of runtime_journal_inspect: {elapsed:.1f} s "
      f"({elapsed / max(answered, 1) * 1000:.3f} ms a call, {out_bytes / 1e9:.2f} GB of replies), "
      f"{answered} answered, {errors} tool errors")
sys.exit(0 if answered == calls and errors == 0 else 1)
PY
echo "machine load afterwards: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
