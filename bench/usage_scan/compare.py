#!/usr/bin/env python3
"""Times the usage scan of kavio-mini against ccusage on one corpus and checks
that both count the same tokens over the same dates.

Usage: compare.py --home DIR --kavio BIN --ccusage BIN [--days 30] [--runs 5]
                  [--summary FILE]

Both programs run with HOME pointed at DIR and the time zone of this process
(UTC when TZ is unset; usage_scan.sh sets TZ=UTC). The corpus's own counts are
per UTC date, so they are shown right only under UTC. The dates compared are the scan's window: from
today + 1 - days (days clamped to 1..365) to today, the same window passed to
ccusage as --since/--until.

Fields compared, summed over the window for the tool "claude":
  input           ccusage inputTokens          kavio items: input_tokens - cache_read_tokens - cache_write_tokens
  output          ccusage outputTokens         kavio items: output_tokens
  cache_creation  ccusage cacheCreationTokens  kavio items: cache_write_tokens
  cache_read      ccusage cacheReadTokens      kavio items: cache_read_tokens
Both count a reply (message.id with requestId) once by its record with the most
output tokens, and a record without those ids once per line. Beside them, the
corpus's own counts (corpus-truth.json): each reply once at its final size, each
reply once by its first record (a streamed reply's partial one), and every line
added; kavio's calls and yuan are checked against the first of these, the yuan
worked out here from the corpus's tokens with the price table below, not by
kavio.

Where the two differ by rule, the corpus stays clear of it: kavio stops after
3,000,000 lines and does not open a file last changed before the window (the
benchmark's corpus spans fewer days than the window, so every file is read by
both); ccusage prices in dollars, so only kavio's yuan is checked.

Timing: one untimed run of each first (page cache, totals), then --runs rounds
(at least 5), each running both, the order swapped every round. Printed per
program: median wall time, median CPU time, cores busy (CPU time over wall time,
median of the runs) and peak RSS; then the ratio of the medians. The machine's
load average is printed before and after, since other work on the machine
lengthens both sides' times.

Exit status: 0 when kavio's totals equal ccusage's and the corpus's, 1 when they
differ, 2 on a failed run, 3 when kavio-mini has no runtime.usage_local.inspect yet.
"""
import argparse
import datetime as dt
import decimal
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

FIELDS = ["input", "output", "cache_creation", "cache_read"]
ACTION = "runtime.usage_local.inspect"
MIN_RUNS = 5
GOAL_RATIO = 0.2
GOAL_CORES = 6

# Yuan per million tokens, (input, output): the first row whose names one of
# them is in the lower-cased model name.
PRICES = [
    (["opus"], (108, 540)),
    (["sonnet", "fable"], (21.6, 108)),
    (["haiku"], (5.8, 28.8)),
    (["deepseek"], (2, 8)),
    (["gpt-5", "gpt5", "codex", "o1"], (30, 120)),
    (["o3"], (30, 120)),
    (["gpt-4o", "gpt-4", "gpt"], (18, 72)),
    (["gemini"], (5, 20)),
    (["qwen", "glm", "kimi"], (4, 12)),
    (["moonshot"], (4, 12)),
    (["grok"], (20, 100)),
    (["minimax"], (3, 12)),
]


def price(model):
    name = model.lower()
    for names, p in PRICES:
        if any(n in name for n in names):
            return p
    return (15, 60)


def cents(x):
    """Half away from zero, to two decimals."""
    return float(decimal.Decimal(x * 100).quantize(decimal.Decimal(1), rounding=decimal.ROUND_HALF_UP)) / 100


def yuan(per_model):
    """The total in yuan: each model's cost rounded to cents, the sum rounded."""
    total = 0.0
    for model, row in per_model.items():
        pin, pout = price(model)
        cost = (row["input"] / 1e6 * pin + row["cache_creation"] / 1e6 * pin * 1.25 +
                row["cache_read"] / 1e6 * pin * 0.1 + row["output"] / 1e6 * pout)
        total += cents(cost)
    return cents(total)


def run_timed(cmd, env):
    """Runs cmd to completion; returns (wall seconds, cpu seconds, peak RSS MiB, rc, stdout, stderr)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024, p.returncode, out.read(), err.read()


def window(days):
    n = min(max(days, 1), 365)
    today = dt.date.fromtimestamp(time.time())
    return today + dt.timedelta(days=1 - n), today


def corpus_files(home, days):
    """Session files and bytes in all, and those last changed inside the scan's
    reach (the window plus one day), which are the ones the scan opens."""
    cutoff = time.time() - (min(max(days, 1), 365) + 1) * 86400
    total = [0, 0]
    recent = [0, 0]
    for folder, _, names in os.walk(os.path.join(home, ".claude", "projects")):
        for name in names:
            if not name.endswith(".jsonl"):
                continue
            st = os.stat(os.path.join(folder, name))
            total[0] += 1
            total[1] += st.st_size
            if st.st_mtime >= cutoff:
                recent[0] += 1
                recent[1] += st.st_size
    return total, recent


def truth_totals(truth, table, start, end):
    """Token sums and calls over the window, in all and per model."""
    totals = dict.fromkeys(FIELDS + ["calls"], 0)
    per_model = {}
    for day, models in truth[table].items():
        if not (start.isoformat() <= day <= end.isoformat()):
            continue
        for model, row in models.items():
            pm = per_model.setdefault(model, dict.fromkeys(FIELDS + ["calls"], 0))
            for i, f in enumerate(FIELDS + ["calls"]):
                totals[f] += row[i]
                pm[f] += row[i]
    return totals, per_model


def ccusage_totals(doc):
    t = doc.get("totals") or {}
    totals = {"input": t.get("inputTokens", 0), "output": t.get("outputTokens", 0),
              "cache_creation": t.get("cacheCreationTokens", 0), "cache_read": t.get("cacheReadTokens", 0)}
    per_model = {}
    for day in doc.get("daily", []):
        for b in day.get("modelBreakdowns", []):
            pm = per_model.setdefault(b["modelName"], dict.fromkeys(FIELDS, 0))
            pm["input"] += b.get("inputTokens", 0)
            pm["output"] += b.get("outputTokens", 0)
            pm["cache_creation"] += b.get("cacheCreationTokens", 0)
            pm["cache_read"] += b.get("cacheReadTokens", 0)
    return totals, per_model


def kavio_usage(doc):
    """The LocalUsage object, whether the runner prints it bare or inside an envelope."""
    for key in (None, "output", "result", "data"):
        obj = doc if key is None else doc.get(key) if isinstance(doc, dict) else None
        if isinstance(obj, dict) and "items" in obj:
            return obj
    raise ValueError("no LocalUsage object (no member items) in the action's reply")


def kavio_totals(usage):
    totals = dict.fromkeys(FIELDS, 0)
    per_model = {}
    other_tools = []
    for item in usage["items"]:
        if item.get("tool") != "claude":
            other_tools.append(item)
            continue
        row = {"input": item["input_tokens"] - item["cache_read_tokens"] - item["cache_write_tokens"],
               "output": item["output_tokens"], "cache_creation": item["cache_write_tokens"],
               "cache_read": item["cache_read_tokens"]}
        per_model[item["model"]] = row
        for f in FIELDS:
            totals[f] += row[f]
    return totals, per_model, other_tools


def fmt_table(rows, headers):
    widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(len(headers))]
    line = lambda r: "  ".join(str(c).rjust(w) if i else str(c).ljust(w) for i, (c, w) in enumerate(zip(r, widths)))
    return "\n".join([line(headers)] + [line(r) for r in rows])


def load():
    return "load average {:.2f} {:.2f} {:.2f}".format(*os.getloadavg())


def autogroup():
    """With the kernel's session autogroups on, this session shares the CPUs with
    every other session by weight, whatever it runs: on a busy machine both
    sides then get about one session's share, and cores busy says little."""
    try:
        if open("/proc/sys/kernel/sched_autogroup_enabled").read().strip() != "1":
            return ""
        return "; scheduler autogroup on (" + open("/proc/self/autogroup").read().strip() + ")"
    except OSError:
        return ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--home", required=True)
    ap.add_argument("--kavio", required=True)
    ap.add_argument("--ccusage", required=True)
    ap.add_argument("--days", type=int, default=30)
    ap.add_argument("--runs", type=int, default=MIN_RUNS)
    ap.add_argument("--summary", help="append the figures as one JSON line to this file")
    args = ap.parse_args()
    if args.runs < MIN_RUNS:
        print(f"--runs {args.runs}: a median needs at least {MIN_RUNS} runs; running {MIN_RUNS}", file=sys.stderr)
        args.runs = MIN_RUNS

    # The window below and both programs use one time zone.
    os.environ.setdefault("TZ", "UTC")
    time.tzset()
    env = {"HOME": args.home, "KAVIO_TEST_HOME": args.home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "TZ": os.environ.get("TZ", "UTC"), "LANG": "C.UTF-8", "NO_COLOR": "1"}
    start, end = window(args.days)
    kavio_cmd = [args.kavio, "action", "run", ACTION, "--input", json.dumps({"days": args.days})]
    cc_cmd = [args.ccusage, "daily", "--json", "--offline", "--since", start.strftime("%Y%m%d"),
              "--until", end.strftime("%Y%m%d"), "--timezone", env["TZ"]]
    total, recent = corpus_files(args.home, args.days)
    truth_path = os.path.join(args.home, "corpus-truth.json")
    truth = json.load(open(truth_path)) if os.path.exists(truth_path) else None
    print(f"corpus: {total[1] / (1 << 20):.1f} MiB in {total[0]} files; changed inside the window plus a day: "
          f"{recent[1] / (1 << 20):.1f} MiB in {recent[0]} files")
    if recent != total:
        print("note: kavio does not open the files changed before its window; ccusage reads them all")
    if truth and truth.get("lines", 0) > 3_000_000:
        print("note: over 3,000,000 lines: kavio stops at its line cap, ccusage reads on")
    print(f"window: {start} .. {end} (days {args.days}, TZ {env['TZ']})")
    print(f"kavio:   {' '.join(kavio_cmd[1:])}")
    print(f"ccusage: {os.path.basename(args.ccusage)} {' '.join(cc_cmd[1:])}")
    load_before = load()
    print(f"machine: {os.cpu_count()} cores, {load_before}{autogroup()}")

    # The first run of each warms the page cache and gives the totals.
    kw = run_timed(kavio_cmd, env)
    if kw[3] != 0:
        if b"unknown_action" in kw[5] or b'"not_installed"' in kw[5]:
            print(f"kavio-mini has no working {ACTION} yet: {kw[5].decode(errors='replace').strip()}",
                  file=sys.stderr)
            return 3
        print(f"kavio run failed ({kw[3]}): {kw[5].decode(errors='replace')[:2000]}", file=sys.stderr)
        return 2
    cw = run_timed(cc_cmd, env)
    if cw[3] != 0:
        print(f"ccusage failed ({cw[3]}): {cw[5].decode(errors='replace')[:2000]}", file=sys.stderr)
        return 2
    k_usage = kavio_usage(json.loads(kw[4]))
    c_doc = json.loads(cw[4])

    # Timed rounds; the order swaps every round so that a change in the
    # machine's load falls on both sides alike.
    times = {"kavio": [], "ccusage": []}
    sides = [("kavio", kavio_cmd), ("ccusage", cc_cmd)]
    for round_no in range(args.runs):
        for name, cmd in (sides if round_no % 2 == 0 else sides[::-1]):
            r = run_timed(cmd, env)
            if r[3] != 0:
                print(f"{name} failed in a timed run ({r[3]})", file=sys.stderr)
                return 2
            times[name].append(r[:3])
    load_after = load()

    # -- totals ------------------------------------------------------------------
    k_tot, k_models, k_other = kavio_totals(k_usage)
    c_tot, c_models = ccusage_totals(c_doc)
    cols = [("kavio", k_tot), ("ccusage", c_tot)]
    if truth:
        final, final_models = truth_totals(truth, "by_day", start, end)
        cols.append(("corpus, final size", final))
        if "first_by_day" in truth:
            first, first_models = truth_totals(truth, "first_by_day", start, end)
            cols.append(("corpus, first record", first))
        raw, raw_models = truth_totals(truth, "raw_by_day", start, end)
        cols.append(("corpus, every line", raw))
    rows = [[f] + [c[f] for _, c in cols] + ["equal" if k_tot[f] == c_tot[f] else "DIFFERENT"] for f in FIELDS]
    print()
    print(fmt_table(rows, ["tokens"] + [n for n, _ in cols] + ["kavio vs ccusage"]))
    equal = k_tot == c_tot
    k_yuan = k_usage.get("total_cny")
    k_calls = k_usage.get("total_calls")
    print(f"kavio: total_calls {k_calls}, total_cny {k_yuan}, {len(k_usage['items'])} items")
    if truth:
        t_yuan = yuan(final_models)
        print(f"corpus, each reply once at its final size: calls {final['calls']}, yuan {t_yuan:.2f} "
              f"(worked out here from its tokens)")
        truth_equal = all(k_tot[f] == final[f] for f in FIELDS) and k_calls == final["calls"] and k_yuan == t_yuan
        print("kavio vs corpus (tokens, calls, yuan): " + ("equal" if truth_equal else "DIFFERENT"))
        equal = equal and truth_equal
    if k_other:
        print(f"kavio also booked {len(k_other)} item(s) of another tool: {[i.get('tool') for i in k_other]}")
    if k_tot != c_tot:
        models = sorted(set(k_models) | set(c_models))
        mrows = []
        for m in models:
            for f in FIELDS:
                kv = k_models.get(m, {}).get(f, 0)
                cv = c_models.get(m, {}).get(f, 0)
                if kv != cv:
                    extra = []
                    if truth:
                        extra = [final_models.get(m, {}).get(f, 0), raw_models.get(m, {}).get(f, 0)]
                    mrows.append([m, f, kv, cv] + extra)
        if mrows:
            print("\nper model, where they differ:")
            print(fmt_table(mrows, ["model", "tokens", "kavio", "ccusage"] +
                            (["corpus, final size", "corpus, every line"] if truth else [])))

    # -- times -------------------------------------------------------------------
    print()
    med = {}
    for name, rs in times.items():
        walls = [r[0] for r in rs]
        med[name] = {"wall": statistics.median(walls), "cpu": statistics.median(r[1] for r in rs),
                     "cores": statistics.median(r[1] / r[0] for r in rs), "rss": max(r[2] for r in rs)}
        m = med[name]
        print(f"{name:8s} wall median {m['wall'] * 1000:8.1f} ms  (min {min(walls) * 1000:.1f}, "
              f"max {max(walls) * 1000:.1f}; {len(walls)} runs)  cpu median {m['cpu'] * 1000:.1f} ms  "
              f"cores busy {m['cores']:.2f} of {os.cpu_count()}  peak RSS {m['rss']:.0f} MiB")
    ratio = med["kavio"]["wall"] / med["ccusage"]["wall"]
    print(f"ratio kavio / ccusage (median wall): {ratio:.3f}  (goal: at most {GOAL_RATIO:.2f}); "
          f"memory {med['kavio']['rss'] / med['ccusage']['rss']:.2f}")
    print(f"kavio cores busy: {med['kavio']['cores']:.2f}  (goal: at least {GOAL_CORES})")
    print(f"machine before: {load_before}; after: {load_after}")
    print("totals: " + ("EQUAL" if equal else "DIFFERENT"))
    if args.summary:
        with open(args.summary, "a") as f:
            f.write(json.dumps({"mib": total[1] / (1 << 20), "files": total[0], "equal": equal, "ratio": ratio,
                                "load_before": load_before, "load_after": load_after,
                                "kavio": med["kavio"], "ccusage": med["ccusage"]}) + "\n")
    return 0 if equal else 1


if __name__ == "__main__":
    sys.exit(main())
