#!/usr/bin/env bash
# A terminal flood in the real desktop: the main window under a virtual X
# display opens a terminal through the page into the real emulator (the front
# end's own build of it) and runs `yes` there for a while, and a second
# terminal times keystroke echoes meanwhile (page script:
# bench/term_flood/page.js). Printed:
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

. "$here/desktop_session.sh"
shell="${SHELL:-/bin/bash}"

home="$work/home"
mkdir -p "$home"
# The page loads the emulator from the front end's own build.
dist="$(dirname "$bin")/web-dist"
xterm_js="$(cd "$dist/assets" && ls xterm-*.js 2>/dev/null | head -n1)"
xterm_css="$(cd "$dist/assets" && ls xterm-*.css 2>/dev/null | head -n1)"
[ -n "$xterm_js" ] || { echo "no emulator module in $dist/assets (build first)" >&2; exit 2; }
sed -e "s/@FLOOD_SECS@/$secs/" -e "s|@XTERM_MODULE@|/assets/$xterm_js|" -e "s|@XTERM_CSS@|/assets/$xterm_css|" \
  "$here/term_flood/page.js" >"$work/page.js"
HOME="$home" SHELL="$shell" KAVIO_DESKTOP_PROBE="$home/probe" KAVIO_DESKTOP_PROBE_SCRIPT="$work/page.js" \
  "$bin" >/dev/null 2>"$work/stderr" &
app_pid=$!

# Memory of kavio-mini and of its whole tree, sampled until it ends (it is
# ended when it runs far past the flood).
python3 - "$app_pid" "$work/memory.tsv" "$((secs + 180))" <<'PY'
import os, signal, sys, time
root, path, limit = int(sys.argv[1]), sys.argv[2], time.time() + int(sys.argv[3])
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
def name(pid):
    try:
        return open(f"/proc/{pid}/comm").read().strip().replace(" ", "_")
    except OSError:
        return "?"
with open(path, "w") as f:
    while os.path.exists(f"/proc/{root}") and open(f"/proc/{root}/stat").read().split()[2] != "Z":
        sizes = {p: rss(p) for p in tree(root)}
        big = max((p for p in sizes if p != root), key=lambda p: sizes[p], default=root)
        f.write(f"{int(time.time() * 1000)}\t{sizes.get(root, 0)}\t{sum(sizes.values())}\t{sizes.get(big, 0)}\t{name(big)}\n")
        f.flush()
        if time.time() > limit:
            os.kill(root, signal.SIGTERM)
        time.sleep(0.2)
PY
wait "$app_pid" 2>/dev/null || true
app_pid=""

echo "terminal flood in the desktop (\`yes\` for ${secs} s into the emulator; echoes in a second terminal):"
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
rows = [tuple(int(x) for x in line.split("\t")[:4]) + (line.rstrip("\n").split("\t")[4],)
        for line in open(sys.argv[2]) if line.strip()]
def window(a, b, col):
    return [row[col] for row in rows if a <= row[0] <= b]
mb = lambda v: v / 1e6
for col, name in ((1, "kavio-mini"), (3, "largest other process (" + (rows[-1][4] if rows else "?") + ")"), (2, "whole tree")):
    idle = window(ph["idle_start"], ph["idle_end"], col)
    flood = window(ph["flood_start"], ph["flood_end"], col)
    if not idle or not flood:
        print(f"  {name}: no memory samples"); continue
    rest, peak = statistics.median(idle), max(flood)
    verdict = "meets" if peak - rest <= 50e6 else "MISSES"
    print(f"  {name}: at rest {mb(rest):.1f} MB, peak during the flood {mb(peak):.1f} MB "
          f"(+{mb(peak - rest):.1f} MB; {verdict} the goal <= +50 MB)")
    # Whether it levels off (bounded) or keeps growing: the peak of each tenth of the flood.
    step = (ph["flood_end"] - ph["flood_start"]) / 10
    tenths = [max(window(ph["flood_start"] + i * step, ph["flood_start"] + (i + 1) * step, col) or [0]) for i in range(10)]
    print("    by tenths of the flood: " + " ".join(f"{mb(v):.0f}" for v in tenths) + " MB")
def pct(v, q):
    v = sorted(v); return v[min(len(v) - 1, int(q * len(v)))]
secs = (ph["flood_end"] - ph["flood_start"]) / 1000
print(f"  flood taken by the emulator: {r.get('flood_bytes', 0) / 1e6:.1f} MB ({r.get('flood_bytes', 0) / 1e6 / secs:.1f} MB/s)")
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
