#!/usr/bin/env bash
# A provider switch on big settings files, Kavio beside a peer, in a throw-away
# folder:
#   - generates three files (python3, fixed seed): a ~5 MB settings.json mixing
#     long arrays, a 20,000-member object, long texts and nested objects; the
#     same document on one line; and a file that is one 20,000-member object
#     with a small env
#   - Kavio: the bench_settings_edit driver reads a file, sets five members
#     under one object (env; in the third file the 20,000-member object
#     itself), makes the new text (checked by reading it back) and writes it
#   - the peer: python3's json module loads the same file, sets the same five
#     members and dumps the whole document (indent 2) to a file
#   - prints the medians side by side with their ratio, and checks that both
#     results read as the same document
# Usage: bench/settings_edit.sh [build folder, default build]
#   Meaningful figures want a Release build.
# Knobs: BENCH_RUNS (7), BENCH_KEEP=1.
# Exit status: 0 both results equal, 1 otherwise, 2 something could not run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${BENCH_RUNS:-7}"
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
  echo "warning: $build is not a Release build; its times say little" >&2
fi
cmake --build "$build" --target bench_settings_edit >/dev/null || exit 2
driver="$build/bench_settings_edit"

work="$(mktemp -d "${TMPDIR:-/tmp}/kavio-settings-edit-bench-XXXXXX")"
if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "kept in $work"; else trap 'rm -rf "$work"' EXIT; fi

python3 - "$work" <<'PY'
import json, os, random, sys
folder = sys.argv[1]
rng = random.Random(7)
def member(i):
    return rng.choice([rng.randint(0, 10**9), f"value {i} " * 3, True, None, {"n": i, "tags": ["a", "b"]}])
big = {f"key_{i:05d}": member(i) for i in range(20000)}
doc = {
    "$schema": "https://json.schemastore.example/settings.json",
    "env": {f"USER_VAR_{i}": f"value-{i}" for i in range(10)},
    "permissions": {"allow": [f"Bash(command-{i}:*)" for i in range(2000)], "deny": []},
    "big": big,
    "numbers": [round(rng.random() * 1000, 6) for _ in range(90000)],
    "ints": list(range(90000)),
    "long": ["x" * 5000 + str(i) for i in range(200)],
    "nested": {f"p{i}": {"a": {"b": {"c": [i, str(i), {"d": i}]}}} for i in range(3000)},
}
with open(os.path.join(folder, "settings-5mb.json"), "w", encoding="utf-8") as f:
    json.dump(doc, f, indent=2, ensure_ascii=False)
with open(os.path.join(folder, "settings-one-line.json"), "w", encoding="utf-8") as f:
    json.dump(doc, f, separators=(",", ":"), ensure_ascii=False)
with open(os.path.join(folder, "object-20k.json"), "w", encoding="utf-8") as f:
    json.dump({"env": {"A": "1"}, "big": big}, f, indent=2, ensure_ascii=False)
PY

peer() {  # file object rounds out
  python3 - "$@" <<'PY'
import json, statistics, sys, time
path, obj, rounds, out = sys.argv[1], sys.argv[2].split("."), int(sys.argv[3]), sys.argv[4]
members = {"ANTHROPIC_BASE_URL": "https://api.example.test/anthropic", "ANTHROPIC_AUTH_TOKEN": "bench-token-0000",
           "ANTHROPIC_MODEL": "bench-model", "ANTHROPIC_SMALL_FAST_MODEL": "bench-small", "API_TIMEOUT_MS": "600000"}
times = []
for _ in range(rounds):
    start = time.perf_counter()
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    node = doc
    for name in obj:
        node = node.setdefault(name, {})
    node.update(members)
    with open(out, "w", encoding="utf-8") as f:
        json.dump(doc, f, indent=2, ensure_ascii=False)
    times.append((time.perf_counter() - start) * 1000)
print(f"{statistics.median(times):.1f}")
PY
}

same() {  # two files read as one document
  python3 -c 'import json,sys; a,b=(json.load(open(p, encoding="utf-8")) for p in sys.argv[1:]); sys.exit(0 if a == b else 1)' "$@"
}

echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; medians of $runs runs"
printf '%-34s %9s %12s %12s %8s\n' "file (five members set under)" "size" "Kavio ms" "python3 ms" "ratio"
status=0
for spec in "settings-5mb.json env" "settings-one-line.json env" "object-20k.json big"; do
  read -r name object <<<"$spec"
  file="$work/$name"
  ours="$("$driver" "$file" "$object" "$runs" "$work/ours.json")" || exit 2
  theirs="$(peer "$file" "$object" "$runs" "$work/theirs.json")" || exit 2
  size="$(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.1f MB", b / 1e6 }')"
  ratio="$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.1fx", b / a }')"
  printf '%-34s %9s %12s %12s %8s\n' "$name ($object)" "$size" "$ours" "$theirs" "$ratio"
  if ! same "$work/ours.json" "$work/theirs.json"; then
    echo "  the two results differ" >&2
    status=1
  fi
done
echo "ratio: python3's time over Kavio's (above 1: Kavio is faster)"
echo "machine load afterwards: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
