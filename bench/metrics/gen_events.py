#!/usr/bin/env python3
"""Writes a year of metrics events into HOME/.kavio/metrics, as the store keeps
them: one compact JSON object a line, members in name order, one file per UTC
month. Each day gets PER_DAY events (usage rows of a few tools and models,
errors, tool starts, applications and probes) and every 45th day an
optimisation; env.json holds a fresh fingerprint so that nothing is probed.

Usage: gen_events.py --home DIR [--days 365] [--per-day 300] [--seed 1]
"""
import argparse
import datetime as dt
import json
import os
import random
import time

TOOLS = ["claude", "codex"]
MODELS = ["claude-sonnet-4-5", "claude-opus-4-1", "gpt-5-codex", "gpt-5", "claude-haiku-4-5"]
ERRORS = ["npm ERR! code E{}", "spawn {} ENOENT", "connect ECONNREFUSED 127.0.0.1:{}", "timeout after {} ms"]


def line(event):
    return json.dumps(event, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--home", required=True)
    ap.add_argument("--days", type=int, default=365)
    ap.add_argument("--per-day", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rnd = random.Random(a.seed)
    folder = os.path.join(a.home, ".kavio", "metrics")
    os.makedirs(folder, exist_ok=True)
    now = int(time.time())
    files = {}
    total = 0
    for back in range(a.days, -1, -1):
        day_start = (now - back * 86400) // 86400 * 86400
        events = []
        day = dt.datetime.fromtimestamp(day_start, dt.timezone.utc).strftime("%Y-%m-%d")
        for i in range(a.per_day):
            ts = min(now, day_start + rnd.randrange(86400))
            kind = rnd.random()
            base = {"app": "0.9.90", "ts": ts, "v": 2}
            if kind < 0.55:
                base.update({"ev": "usage", "day": day, "tool": rnd.choice(TOOLS), "model": rnd.choice(MODELS),
                             "calls": rnd.randrange(1, 400), "in": rnd.randrange(10**6), "out": rnd.randrange(10**5),
                             "cache_read": rnd.randrange(10**7), "cache_write": rnd.randrange(10**6)})
            elif kind < 0.75:
                msg = rnd.choice(ERRORS).format(rnd.randrange(1000))
                base.update({"ev": "error", "kind": "install", "tool": "", "sig": "%08x" % (hash(msg) & 0xffffffff),
                             "msg": msg})
            elif kind < 0.9:
                base.update({"ev": "tool_use", "tool": rnd.choice(TOOLS + ["openclaw", "hermes"]),
                             "how": rnd.choice(["term", "gui"])})
            elif kind < 0.97:
                base.update({"ev": "tool_apply", "tool": rnd.choice(TOOLS), "ok": rnd.random() < 0.8,
                             "note": "" if rnd.random() < 0.5 else "skipped: not installed"})
            else:
                base.update({"ev": "tool_probe", "tool": rnd.choice(TOOLS), "ok": rnd.random() < 0.9,
                             "ms": rnd.randrange(50, 3000), "note": "probe"})
            events.append(base)
        if back % 45 == 0:
            events.append({"app": "0.9.90", "ev": "optimize", "recipes": ["optimize"], "score_after": 90,
                           "score_before": 60, "env": None, "ts": min(now, day_start + 3600), "v": 2})
        for e in sorted(events, key=lambda e: e["ts"]):
            month = dt.datetime.fromtimestamp(e["ts"], dt.timezone.utc).strftime("%Y-%m")
            files.setdefault(month, []).append(line(e))
            total += 1
    for month, lines in files.items():
        with open(os.path.join(folder, "events-%s.jsonl" % month), "w") as f:
            f.write("\n".join(lines) + "\n")
    env = {"v": 1, "app": "0.9.90", "os": "linux", "os_ver": "12", "arch": "x86_64", "cpu_model": "bench",
           "cpu_cores": 8, "ram_mb": 16000, "gpu_vendor": "unknown", "sys_disk_free_mb": 100000,
           "sys_disk_total_mb": 500000, "node_ver": "20.11.1", "npm_ver": "10.2.4", "git_ver": "2.39.2",
           "pwsh_major": 0, "path_nonascii": False, "path_space": False, "home_onedrive": False,
           "long_paths": True, "defender_rt": False, "proxy": False, "locale": "C", "cached_at": now}
    with open(os.path.join(folder, "env.json"), "w") as f:
        f.write(json.dumps(env, separators=(",", ":")))
    print("wrote %d events in %d month files" % (total, len(files)))


if __name__ == "__main__":
    main()
