#!/usr/bin/env bash
# The 30-day metrics report over a year of events, side by side with jq doing
# the same grouping of usage rows per tool and model over the same files:
#   - writes a year of events (PER_DAY a day) into a throw-away home
#   - times `kavio-mini --metrics-report 30` (the roll-up over empty session logs,
#     the cached fingerprint, the report, printing) and `kavio-mini --webview2-check`
#     (the process alone), so the report's own share is the difference
#   - times jq summing calls per tool and model over the window's lines
#   - checks that both give the same calls per tool and model
#   - prints the median of each and the ratios (goal: report share < 50 ms)
# Usage: bench/metrics/report_bench.sh [path of kavio-mini, default build/kavio-mini]
#   Meaningful figures want a Release build (see bench/usage_scan.sh).
# Knobs: BENCH_RUNS (7), PER_DAY (300), BENCH_DAYS (30), BENCH_SEED (1).
# Exit status: 0 same totals, 1 different totals, 2 a run failed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../../build/kavio-mini}"
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 2; }
command -v jq >/dev/null || { echo "jq is needed for the side-by-side figure" >&2; exit 2; }
runs="${BENCH_RUNS:-7}"
days="${BENCH_DAYS:-30}"

home="$(mktemp -d "${TMPDIR:-/tmp}/kavio-metrics-bench-XXXXXX")"
trap 'rm -rf "$home"' EXIT
python3 "$here/gen_events.py" --home "$home" --per-day "${PER_DAY:-300}" --seed "${BENCH_SEED:-1}"

export KAVIO_TEST_HOME="$home" HOME="$home"
since=$(( $(date +%s) - days * 86400 ))
# The month files the window touches, as the report picks them.
files=()
for m in $(python3 -c "
import datetime as d, time
now=int(time.time()); s=$since; seen=[]
t=s
while t<=now:
    m=d.datetime.fromtimestamp(t,d.timezone.utc).strftime('%Y-%m')
    if m not in seen: seen.append(m)
    t+=86400
m=d.datetime.fromtimestamp(now,d.timezone.utc).strftime('%Y-%m')
if m not in seen: seen.append(m)
print(' '.join(seen))"); do
  [ -f "$home/.kavio/metrics/events-$m.jsonl" ] && files+=("$home/.kavio/metrics/events-$m.jsonl")
done

peer() {
  jq -c -n --argjson since "$since" '
    [inputs | select((.ts // 0) >= $since and .ev == "usage")]
    | group_by([.tool, .model])
    | map({key: (.[0].tool + "/" + .[0].model), value: (map(.calls) | add)})
    | from_entries' "${files[@]}"
}

median_ms() {  # runs the command BENCH_RUNS times, prints the median in ms
  local samples=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    samples+=($(( (t1 - t0) / 1000000 )))
  done
  printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

kavio_totals=$("$bin" --metrics-report "$days" | jq -c '[.models[] | {key: (.tool + "/" + .model), value: .calls}] | from_entries')
peer_totals=$(peer)
events=$("$bin" --metrics-report "$days" | jq '.events')

report_ms=$(median_ms "$bin" --metrics-report "$days")
start_ms=$(median_ms "$bin" --webview2-check)
peer_ms=$(median_ms peer)
share=$(( report_ms - start_ms ))
echo "events in the window: $events (of a year at ${PER_DAY:-300} a day)"
echo "kavio-mini --metrics-report $days: ${report_ms} ms (process alone ${start_ms} ms, report share ${share} ms; goal < 50 ms)"
echo "jq grouping the same window:      ${peer_ms} ms"
awk -v a="$report_ms" -v b="$peer_ms" -v s="$share" 'BEGIN { if (b > 0) printf "ratio kavio/jq: %.2f (report share/jq: %.2f)\n", a / b, s / b }'
if [ "$(jq -S . <<<"$kavio_totals")" != "$(jq -S . <<<"$peer_totals")" ]; then
  echo "calls per tool and model differ:" >&2
  echo "kavio: $kavio_totals" >&2
  echo "jq:    $peer_totals" >&2
  exit 1
fi
echo "calls per tool and model: equal"
