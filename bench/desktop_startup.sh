#!/usr/bin/env bash
# Start-up of the desktop application under a virtual X display (Xvfb):
#   - time from exec to the main page's first paint (the page's own paint
#     timing; its load end when the engine reports no paint entry), per run
#   - memory of the whole process tree (kavio-mini and its web engine
#     processes) with the main window open: summed RSS and summed PSS
# Usage: bench/desktop_startup.sh [path of kavio-mini] [runs]   (default build/kavio-mini, 5)
# Each run gets a throw-away home. Targets: first paint < 1 s, memory < 400 MB.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/kavio-mini}"
runs="${2:-5}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 2; }

work="$(mktemp -d /tmp/kavio-desktop-bench-XXXXXX)"
xvfb_pid=""
bus_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own, started once, so its start-up is not counted.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
unset USERPROFILE KAVIO_TEST_HOME
# A desktop session has a message bus running; without one every process of
# the web engine starts its own through dbus-launch, which users never pay for.
if command -v dbus-launch >/dev/null && [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  eval "$(dbus-launch --sh-syntax)"
  bus_pid="${DBUS_SESSION_BUS_PID:-}"
fi

now_ms() { date +%s%3N; }

echo "first paint after exec (ms):"
paints=()
for i in $(seq "$runs"); do
  home="$work/home-$i"
  mkdir -p "$home"
  t0=$(now_ms)
  HOME="$home" KAVIO_DESKTOP_PROBE="$home/probe" timeout 60 "$bin" >/dev/null 2>"$home/stderr" || true
  ms=$(python3 - "$home/probe/probe.json" "$t0" <<'EOF'
import json, sys
try:
    main = json.load(open(sys.argv[1]))["main"]
except Exception:
    print("failed"); sys.exit()
t = main.get("first_paint_epoch_ms") or main.get("load_end_epoch_ms")
kind = "paint" if main.get("first_paint_epoch_ms") else "load end"
print(f"{t - int(sys.argv[2]):.0f} ({kind})" if t else "failed")
EOF
)
  echo "  run $i: $ms"
  paints+=("${ms%% *}")
done
python3 - "${paints[@]}" <<'EOF'
import statistics, sys
v = [float(x) for x in sys.argv[1:] if x.replace('.', '', 1).isdigit()]
if v:
    print(f"  median {statistics.median(v):.0f} ms, min {min(v):.0f} ms, max {max(v):.0f} ms")
EOF

# Memory: the application with its one window, left to settle.
home="$work/home-memory"
mkdir -p "$home"
HOME="$home" "$bin" >/dev/null 2>&1 &
app_pid=$!
sleep 6
python3 - "$app_pid" <<'EOF'
import os, sys
root = int(sys.argv[1])
children = {}
for pid in os.listdir("/proc"):
    if not pid.isdigit():
        continue
    try:
        ppid = int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[1])
    except Exception:
        continue
    children.setdefault(ppid, []).append(int(pid))
tree, todo = [], [root]
while todo:
    p = todo.pop()
    tree.append(p)
    todo.extend(children.get(p, []))
rss = pss = 0
names = []
for p in tree:
    try:
        for line in open(f"/proc/{p}/smaps_rollup"):
            if line.startswith("Rss:"):
                rss += int(line.split()[1])
            elif line.startswith("Pss:"):
                pss += int(line.split()[1])
        names.append(open(f"/proc/{p}/comm").read().strip())
    except Exception:
        pass
print(f"process tree ({len(names)}: {', '.join(names)}):")
print(f"  RSS {rss / 1024:.0f} MB, PSS {pss / 1024:.0f} MB")
EOF
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
