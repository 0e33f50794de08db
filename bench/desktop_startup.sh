#!/usr/bin/env bash
# Start-up of the desktop application with its real front end, against a
# minimal WebKitGTK window on the same page (bench/desktop_peer/minimal_window.c:
# one window, the engine's default settings, the same built front end under the
# same scheme, nothing else), the two sides taking turns, each run in a
# throw-away home:
#   - time from exec to the page's first contentful paint (the engine's own
#     paint timing, under a virtual X display); goal < 1 s
#   - memory of the whole process tree (the program and its web engine
#     processes) with the window open and left to settle: summed RSS and summed
#     PSS; goal RSS <= 400 MB
#   - the JavaScript and CSS the page loads before the shell can paint (the
#     entry module, its module preloads and its style sheets, as index.html
#     names them), Brotli-compressed as the executable embeds them; goal <= 250 KB
# A second peer, the same window with the two engine settings kavio-mini makes
# (document-viewer cache model, no accelerated compositing), shows the engine's
# own floor for the page; the memory above it is kavio-mini's own.
# Medians of the runs, every side's figures and the ratios.
# Usage: bench/desktop_startup.sh [path of kavio-mini] [runs] [front-end build]
#   defaults: build/kavio-mini, 5 (at least 5), the web-dist folder beside the executable.
# Knobs: BENCH_SETTLE (seconds before memory is read, 6).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/kavio-mini}"
runs="${2:-5}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
dist="${3:-$(dirname "$bin")/web-dist}"
[ -f "$dist/index.html" ] || { echo "no front-end build at $dist (build first)" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 2; }
command -v node >/dev/null || { echo "node is not installed" >&2; exit 2; }
command -v cc >/dev/null && pkg-config --exists webkit2gtk-4.1 ||
  { echo "the peer needs a C compiler and WebKitGTK 4.1's development files" >&2; exit 2; }
[ "$runs" -ge 5 ] || { echo "at least 5 runs" >&2; exit 2; }
settle="${BENCH_SETTLE:-6}"

work="$(mktemp -d "${TMPDIR:-/tmp}/kavio-desktop-bench-XXXXXX")"
xvfb_pid=""
bus_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The initial JavaScript and CSS, compressed as tools/asset_gen.cpp compresses
# every text file: Brotli at its highest quality, default window, text mode.
echo "initial JS + CSS of the shell, Brotli-compressed (goal <= 250 KB; 1 KB = 1000 bytes):"
node - "$dist" <<'EOF'
const fs = require("node:fs");
const path = require("node:path");
const zlib = require("node:zlib");
const dist = process.argv[2];
const html = fs.readFileSync(path.join(dist, "index.html"), "utf8");
const attr = (tag, name) => (tag.match(new RegExp(`\\s${name}="([^"]*)"`)) || [])[1];
const files = [];
for (const [tag] of html.matchAll(/<(?:script|link)\b[^>]*>/g)) {
  if (tag.startsWith("<script") && attr(tag, "type") === "module" && attr(tag, "src")) files.push(attr(tag, "src"));
  else if (attr(tag, "rel") === "modulepreload" && attr(tag, "href")) files.push(attr(tag, "href"));
  else if (attr(tag, "rel") === "stylesheet" && attr(tag, "href")) files.push(attr(tag, "href"));
}
if (!files.some((f) => f.endsWith(".js"))) {
  console.log("  index.html names no module script");
  process.exit(1);
}
let raw = 0;
let compressed = 0;
for (const url of [...new Set(files)]) {
  const data = fs.readFileSync(path.join(dist, url.replace(/^\//, "")));
  const br = zlib.brotliCompressSync(data, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: zlib.constants.BROTLI_MAX_QUALITY,
      [zlib.constants.BROTLI_PARAM_LGWIN]: zlib.constants.BROTLI_DEFAULT_WINDOW,
      [zlib.constants.BROTLI_PARAM_MODE]: zlib.constants.BROTLI_MODE_TEXT,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: data.length,
    },
  });
  raw += data.length;
  compressed += br.length;
  console.log(`  ${url}: ${(data.length / 1000).toFixed(1)} KB, Brotli ${(br.length / 1000).toFixed(1)} KB`);
}
const verdict = compressed <= 250_000 ? "meets" : "MISSES";
console.log(
  `  total ${(raw / 1000).toFixed(1)} KB, Brotli ${(compressed / 1000).toFixed(1)} KB ` +
    `(${compressed} bytes; ${verdict} the goal <= 250 KB)`,
);
EOF

# shellcheck source=desktop_session.sh
. "$here/desktop_session.sh"

peer="$work/minimal_window"
# shellcheck disable=SC2046
cc -O2 -o "$peer" "$here/desktop_peer/minimal_window.c" $(pkg-config --cflags --libs webkit2gtk-4.1) ||
  { echo "building the peer failed" >&2; exit 2; }

now_ms() { date +%s%3N; }

# RSS and PSS in kB of the process tree under a pid: "<rss> <pss>".
tree_memory() {
  python3 - "$1" <<'PY'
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
for p in tree:
    try:
        for line in open(f"/proc/{p}/smaps_rollup"):
            if line.startswith("Rss:"):
                rss += int(line.split()[1])
            elif line.startswith("Pss:"):
                pss += int(line.split()[1])
    except Exception:
        pass
print(rss, pss)
PY
}

# First contentful paint of kavio-mini's main window, ms after exec.
kavio_paint() {
  local home="$work/home-kavio-paint-$1" t0
  mkdir -p "$home"
  t0=$(now_ms)
  HOME="$home" KAVIO_DESKTOP_PROBE="$home/probe" timeout 60 "$bin" >/dev/null 2>"$home/stderr" || true
  python3 - "$home/probe/probe.json" "$t0" <<'PY'
import json, sys
try:
    probe = json.load(open(sys.argv[1]))
except Exception:
    print("-"); sys.exit()
main = probe.get("main")
t = main.get("first_contentful_paint_epoch_ms") if isinstance(main, dict) else None
print("-" if not probe.get("shell_mounted") or t is None else f"{t - int(sys.argv[2]):.0f}")
PY
}

# Memory of kavio-mini with its window, left to settle.
kavio_memory() {
  local home="$work/home-kavio-memory-$1" pid
  mkdir -p "$home"
  HOME="$home" "$bin" >/dev/null 2>&1 &
  pid=$!
  sleep "$settle"
  tree_memory "$pid"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# The peer: its paint and, in the same run, its memory: "<paint ms> <rss> <pss>".
peer_run() {
  local home="$work/home-peer-$1$2" pid t0 paint="-"
  mkdir -p "$home"
  t0=$(now_ms)
  # shellcheck disable=SC2086
  HOME="$home" "$peer" "$dist" "$home/paint" $2 >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq $((settle * 20))); do [ -s "$home/paint" ] && break; sleep 0.05; done
  [ -s "$home/paint" ] && paint=$(( $(head -n1 "$home/paint") - t0 ))
  sleep $(( settle - ($(now_ms) - t0) / 1000 > 0 ? settle - ($(now_ms) - t0) / 1000 : 0 ))
  echo "$paint $(tree_memory "$pid")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
k_paint=() k_rss=() k_pss=() p_paint=() p_rss=() p_pss=() l_paint=() l_rss=() l_pss=()
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then order="kavio peer lean"; else order="lean peer kavio"; fi
  for side in $order; do
    if [ "$side" = kavio ]; then
      k_paint+=("$(kavio_paint "$i")")
      read -r rss pss < <(kavio_memory "$i")
      k_rss+=("$rss") k_pss+=("$pss")
    elif [ "$side" = peer ]; then
      read -r paint rss pss < <(peer_run "$i" "")
      p_paint+=("$paint") p_rss+=("$rss") p_pss+=("$pss")
    else
      read -r paint rss pss < <(peer_run "$i" --lean)
      l_paint+=("$paint") l_rss+=("$rss") l_pss+=("$pss")
    fi
  done
  echo "  run $i: kavio paint ${k_paint[-1]} ms, RSS $((k_rss[-1] / 1024)) MB;" \
    "peer paint ${p_paint[-1]} ms, RSS $((p_rss[-1] / 1024)) MB; lean peer RSS $((l_rss[-1] / 1024)) MB"
done

python3 - "${k_paint[*]}" "${p_paint[*]}" "${k_rss[*]}" "${p_rss[*]}" "${k_pss[*]}" "${p_pss[*]}" \
  "${l_paint[*]}" "${l_rss[*]}" "${l_pss[*]}" <<'PY'
import statistics, sys
def nums(text):
    return [float(x) for x in text.split() if x != "-"]
kp, pp, kr, pr, ks, ps, lp, lr, ls = (nums(a) for a in sys.argv[1:10])
def row(label, k, p, unit, scale, goal):
    if not k or not p:
        print(f"  {label}: a side never got there (kavio {len(k)} runs, peer {len(p)} runs)")
        return
    mk, mp = statistics.median(k) / scale, statistics.median(p) / scale
    print(f"  {label}: kavio {mk:.0f} {unit}, peer {mp:.0f} {unit}, ratio {mk / mp:.2f}{goal}")
print(f"medians of {len(kr)} runs each (peer: a minimal WebKitGTK window on the same page):")
row("first contentful paint after exec", kp, pp, "ms", 1, " (goal: kavio < 1000 ms)")
row("process tree RSS", kr, pr, "MB", 1024, " (goal: kavio <= 400 MB)")
row("process tree PSS", ks, ps, "MB", 1024, "")
print("against the lean peer (the same window with kavio-mini's two engine settings):")
row("first contentful paint after exec", kp, lp, "ms", 1, "")
row("process tree RSS", kr, lr, "MB", 1024, "")
row("process tree PSS", ks, ls, "MB", 1024, "")
PY
echo "machine load afterwards: $(cut -d' ' -f1-3 /proc/loadavg)"
