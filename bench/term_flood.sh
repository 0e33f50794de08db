#!/usr/bin/env bash
# A terminal flood in the real desktop: the main window under a virtual X
# display opens the terminal view (the real emulator) and runs `yes` there for
# a while, and a second terminal opened through the page times keystroke
# echoes meanwhile (page script: bench/term_flood/page.js). Printed:
#   - kavio-mini's resident memory at rest and its peak during the flood, and
#     the same for the whole process tree (the web engine's processes too);
#     goal: the peak within +50 MB of rest
#   - the echo latency at rest and during the flood (p50, p95); goal p50 < 5 ms
# and, as the peer, the same shell in plain pseudo-terminals: `yes` in one
# whose output is read as fast as it comes, echoes timed in another.
# Usage: bench/term_flood.sh [path of kavio-mini] [flood seconds]
#   defaults: build/kavio-mini (use a Release build), 60.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/kavio-mini}"
secs="${2:-60}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 2; }

work="$(mktemp -d /tmp/kavio-term-flood-XXXXXX)"
xvfb_pid=""
bus_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
unset USERPROFILE KAVIO_TEST_HOME
if command -v dbus-launch >/dev/null && [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  eval "$(dbus-launch --sh-syntax)"
  bus_pid="${DBUS_SESSION_BUS_PID:-}"
fi
shell="${SHELL:-/bin/bash}"

home="$work/home"
mkdir -p "$home"
sed "s/@FLOOD_SECS@/$secs/" "$here/term_flood/page.js" >"$work/page.js"
HOME="$home" SHELL="$shell" KAVIO_DESKTOP_PROBE="$home/probe" KAVIO_DESKTOP_PROBE_SCRIPT="$work/page.js" \
  timeout $((secs + 180)) "$bin" >/dev/null 2>"$work/stderr" &
app_pid=$!

# Memory of kavio-mini and of its whole tree, sampled until it ends.
python3 - "$app_pid" "$work/memory.tsv" <<'PY'
import os, sys, time
root, path = int(sys.argv[1]), sys.argv[2]
def rss(pid):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0
def tree(pid):
    kids = {}
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                ppid = int(open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            kids.setdefault(ppid, []).append(int(p))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out
with open(path, "w") as f:
    while os.path.exists(f"/proc/{root}") and open(f"/proc/{root}/stat").read().split()[2] != "Z":
        f.write(f"{int(time.time() * 1000)}\t{rss(root)}\t{sum(rss(p) for p in tree(root))}\n")
        f.flush()
        time.sleep(0.2)
PY
wait "$app_pid" || true
app_pid=""

echo "terminal flood in the desktop (\`yes\` for ${secs} s in the terminal view; echoes in a second terminal):"
python3 - "$home/probe/probe.json" "$work/memory.tsv" <<'PY'
import json, statistics, sys
try:
    probe = json.load(open(sys.argv[1]))
except Exception as e:
    print(f"  failed: no probe.json ({e})"); sys.exit(1)
r = probe.get("script")
if not isinstance(r, dict) or "phases" not in r:
    print(f"  failed: {r}"); sys.exit(1)
ph = r["phases"]
rows = [tuple(int(x) for x in line.split("\t")) for line in open(sys.argv[2]) if line.strip()]
def window(a, b, col):
    return [row[col] for row in rows if a <= row[0] <= b]
mb = lambda v: v / 1e6
for col, name in ((1, "kavio-mini"), (2, "whole tree")):
    idle = window(ph["idle_start"], ph["idle_end"], col)
    flood = window(ph["flood_start"], ph["flood_end"], col)
    if not idle or not flood:
        print(f"  {name}: no memory samples"); continue
    rest, peak = statistics.median(idle), max(flood)
    verdict = "meets" if peak - rest <= 50e6 else "MISSES"
    print(f"  {name}: at rest {mb(rest):.1f} MB, peak during the flood {mb(peak):.1f} MB "
          f"(+{mb(peak - rest):.1f} MB; {verdict} the goal <= +50 MB)")
def pct(v, q):
    v = sorted(v); return v[min(len(v) - 1, int(q * len(v)))]
for key, name in (("echo_idle_ms", "echo at rest"), ("echo_flood_ms", "echo during the flood")):
    v = r[key]
    if v:
        verdict = "" if key == "echo_idle_ms" else ("; meets the goal p50 < 5 ms" if pct(v, 0.5) < 5 else "; MISSES the goal p50 < 5 ms")
        print(f"  {name}: p50 {pct(v, 0.5):.2f} ms, p95 {pct(v, 0.95):.2f} ms, max {max(v):.2f} ms ({len(v)} keys{verdict})")
PY

echo "peer: the same shell in plain pseudo-terminals (\`yes\` read as fast as it comes; echoes in another):"
python3 - "$shell" "$secs" <<'PY'
import os, subprocess, sys, threading, time, select
shell, secs = sys.argv[1], int(sys.argv[2])
def start():
    master, slave = os.openpty()
    p = subprocess.Popen([shell, "-l"], stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                         env=dict(os.environ, TERM="xterm-256color"))
    os.close(slave)
    return master, p
flood_fd, flood = start()
echo_fd, echo = start()
stop = False
flood_bytes = 0
def drain(fd):
    global flood_bytes
    while not stop:
        try:
            flood_bytes += len(os.read(fd, 65536))
        except OSError:
            return
threading.Thread(target=drain, args=(flood_fd,), daemon=True).start()
time.sleep(1.0)
os.write(echo_fd, b"stty -echoctl; cat\r")
time.sleep(1.0)
while select.select([echo_fd], [], [], 0.2)[0]:
    os.read(echo_fd, 65536)
def echo_once():
    t0 = time.perf_counter()
    os.write(echo_fd, b"x")
    got = b""
    while b"x" not in got:
        if not select.select([echo_fd], [], [], 5)[0]:
            return 5000.0
        got += os.read(echo_fd, 4096)
    return (time.perf_counter() - t0) * 1000
idle = []
for _ in range(40):
    idle.append(echo_once()); time.sleep(0.1)
os.write(flood_fd, b"yes\r")
during, end = [], time.time() + secs
while time.time() < end:
    during.append(echo_once()); time.sleep(0.2)
os.write(flood_fd, b"\x03")
stop = True
def pct(v, q):
    v = sorted(v); return v[min(len(v) - 1, int(q * len(v)))]
for name, v in (("echo at rest", idle), ("echo during the flood", during)):
    print(f"  {name}: p50 {pct(v, 0.5):.2f} ms, p95 {pct(v, 0.95):.2f} ms, max {max(v):.2f} ms ({len(v)} keys)")
hwm = next(int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith("VmHWM:"))
print(f"  reader's peak memory {hwm / 1e6:.1f} MB; flood read: {flood_bytes / 1e6:.0f} MB "
      f"({flood_bytes / 1e6 / secs:.1f} MB/s)")
for p in (flood, echo):
    p.kill()
PY
