#!/usr/bin/env bash
# The footprint scan against the same look-ups done with plain tools. In a
# throw-away home with the real Claude Code (tests/node_modules), three
# connectors attached and the places the scan looks at filled in:
#   - kavio: `kavio-mini action run runtime.footprint.inspect`, a whole process
#   - peer: the same work with find, grep and Claude Code, side by side as the
#     scan runs its probes: `find` over the same folders (the Kavio home, the
#     skills folders of the tools, every folder a tool command is looked up
#     in), `grep` over the same configuration files, and `claude mcp list` for
#     the connectors. The scan measures no sizes, so the peer lists with find
#     rather than sizing with du.
#   - `claude mcp list` alone, the slowest look-up, for reference
# The sides take turns; medians; both figures and the ratios (goal: the scan
# at most 1.5 x the slowest look-up).
# Usage: bench/footprint_scan.sh [path of kavio-mini, default build/kavio-mini]
# Knobs: BENCH_RUNS (5, at least 5).
# Exit status: 0 measured, 2 a run failed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/kavio-mini}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
claude="$here/../tests/node_modules/.bin/claude"
[ -x "$claude" ] || { echo "no Claude Code at $claude (run scripts/setup.sh)" >&2; exit 2; }
runs="${BENCH_RUNS:-5}"
[ "$runs" -ge 5 ] || { echo "BENCH_RUNS must be at least 5" >&2; exit 2; }

home="$(mktemp -d "${TMPDIR:-/tmp}/kavio-bench-footprint-XXXXXX")"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.npm-global/bin" "$home/.local/bin" "$home/.kavio"
ln -s "$(readlink -f "$claude")" "$home/.npm-global/bin/claude"
# Each server check starts `npx`; this one answers at once, so the figure is
# Claude Code's own start-up and listing, not a download.
printf '#!/bin/sh\nsleep 0.2\nexit 1\n' > "$home/.local/bin/npx"
chmod +x "$home/.local/bin/npx"
export HOME="$home" KAVIO_TEST_HOME="$home" CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1
unset USERPROFILE CODEX_HOME CLAUDE_CONFIG_DIR
export PATH="$home/.local/bin:$home/.npm-global/bin:$PATH"
for server in filesystem memory sequential-thinking; do
  "$claude" mcp add "$server" --scope user -- npx -y "$server" >/dev/null
done

# The places the scan looks at, with something in them.
mkdir -p "$home/.kavio/runtime/node" "$home/.claude/skills/pdf" "$home/.agents/skills/docx" \
  "$home/.openclaw/skills" "$home/.codex" "$home/.hermes"
for i in $(seq 200); do printf 'x%.0s' $(seq 64) > "$home/.kavio/runtime/node/f$i"; done
printf '{"env":{"ANTHROPIC_BASE_URL":"https://example.invalid"}}\n' > "$home/.claude/settings.json"
printf 'model = "x"\n' > "$home/.codex/config.toml"
printf 'KEY=1\n' > "$home/.hermes/.env"

kavio_side() { "$bin" action run runtime.footprint.inspect >/dev/null; }
claude_side() { "$claude" mcp list >/dev/null; }
peer_side() {
  local dirs=() d
  IFS=: read -r -a dirs <<<"$PATH"
  claude_side &
  local claude_pid=$!
  find "$home/.kavio" "$home/.claude/skills" "$home/.openclaw/skills" "$home/.agents/skills" \
    -maxdepth 2 >/dev/null 2>&1 &
  for d in "${dirs[@]}" "$home/.kavio/bin" "$home/.local/bin" "$home/.npm-global/bin"; do
    [ -d "$d" ] && find "$d" -maxdepth 1 \( -name claude -o -name codex -o -name openclaw -o -name hermes \
      -o -name ollama \) >/dev/null 2>&1 &
  done
  grep -l -e ANTHROPIC_BASE_URL -e kavio "$home/.claude/settings.json" "$home/.codex/config.toml" \
    "$home/.hermes/.env" >/dev/null 2>&1 &
  for f in "$home/.bashrc" "$home/.zshrc" "$home/.profile"; do [ -f "$f" ] && grep -q kavio "$f" & done
  wait "$claude_pid" || return 1
  wait
}

kavio_side || { echo "the scan failed" >&2; exit 2; }
peer_side || { echo "the peer failed" >&2; exit 2; }
echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
k=() p=() c=()
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then order="kavio peer claude"; else order="claude peer kavio"; fi
  for side in $order; do
    start=$(date +%s%N)
    "${side}_side" || { echo "run failed: $side" >&2; exit 2; }
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    case "$side" in kavio) k+=("$ms") ;; peer) p+=("$ms") ;; claude) c+=("$ms") ;; esac
  done
done
python3 - "${k[*]}" "${p[*]}" "${c[*]}" <<'PY'
import statistics, sys
k, p, c = ([int(x) for x in a.split()] for a in sys.argv[1:4])
mk, mp, mc = statistics.median(k), statistics.median(p), statistics.median(c)
print(f"medians of {len(k)} runs each:")
print(f"  footprint scan (kavio-mini):              {mk:.0f} ms (runs {k})")
print(f"  find + grep + claude mcp list side by side: {mp:.0f} ms (runs {p})")
print(f"  claude mcp list alone:                    {mc:.0f} ms (runs {c})")
print(f"  ratio scan / peer: {mk / mp:.2f}; scan / slowest look-up: {mk / mc:.2f} (goal: at most 1.5)")
PY
echo "machine load afterwards: $(cut -d' ' -f1-3 /proc/loadavg)"
