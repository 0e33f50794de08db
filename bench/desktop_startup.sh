#!/usr/bin/env bash
# Start-up of the desktop application with its real front end:
#   - time from exec to the page's first contentful paint (the engine's own
#     paint timing, under a virtual X display), per run; goal < 1 s
#   - the JavaScript and CSS the page loads before the shell can paint (the
#     entry module, its module preloads and its style sheets, as index.html
#     names them), Brotli-compressed as the executable embeds them; goal <= 250 KB
#   - memory of the whole process tree (kavio-mini and its web engine
#     processes) with the main window open: summed RSS and summed PSS; goal < 400 MB
# Usage: bench/desktop_startup.sh [path of kavio-mini] [runs] [front-end build]
#   defaults: build/kavio-mini, 5, the web-dist folder beside the executable.
# Each run gets a throw-away home.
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

work="$(mktemp -d /tmp/kavio-desktop-bench-XXXXXX)"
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

. "$here/desktop_session.sh"

now_ms() { date +%s%3N; }

echo "first contentful paint after exec (ms; goal < 1000):"
paints=()
for i in $(seq "$runs"); do
  home="$work/home-$i"
  mkdir -p "$home"
  t0=$(now_ms)
  HOME="$home" KAVIO_DESKTOP_PROBE="$home/probe" timeout 60 "$bin" >/dev/null 2>"$home/stderr" || true
  ms=$(python3 - "$home/probe/probe.json" "$t0" <<'EOF'
import json, sys
try:
    probe = json.load(open(sys.argv[1]))
except Exception:
    print("failed (no probe.json)"); sys.exit()
main = probe.get("main")
t = main.get("first_contentful_paint_epoch_ms") if isinstance(main, dict) else None
if not probe.get("shell_mounted"):
    print("failed (the shell did not mount)")
elif t is None:
    print("failed (no first-contentful-paint entry)")
else:
    print(f"{t - int(sys.argv[2]):.0f}")
EOF
)
  echo "  run $i: $ms"
  paints+=("${ms%% *}")
done
python3 - "${paints[@]}" <<'EOF'
import statistics, sys
v = [float(x) for x in sys.argv[1:] if x.replace('.', '', 1).isdigit()]
if v:
    m = statistics.median(v)
    verdict = "meets" if m < 1000 else "MISSES"
    print(f"  median {m:.0f} ms, min {min(v):.0f} ms, max {max(v):.0f} ms ({verdict} the goal < 1000 ms)")
else:
    print("  no run reached a first contentful paint")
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
print(f"  RSS {rss / 1024:.0f} MB, PSS {pss / 1024:.0f} MB (goal < 400 MB)")
EOF
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
