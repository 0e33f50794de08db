#!/usr/bin/env python3
"""Driver of bench/config_switch.sh: makes the files, runs both sides, prints the figures."""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time


def make_big(path, target_bytes, seed):
    rnd = random.Random(seed)
    doc = {
        "theme": "dark",
        "permissions": {"allow": [], "deny": []},
        "env": {"MY_OWN": "1"},
        "projects": {},
    }
    size = 0
    n = 0
    while size < target_bytes:
        n += 1
        doc["permissions"]["allow"].append(f"Bash(tool-{n}:*)")
        doc["projects"][f"/home/me/work/project-{n}"] = {
            "allowedTools": [f"t{rnd.randrange(1000)}" for _ in range(3)],
            "history": [{"display": "x" * rnd.randrange(20, 200), "pastedContents": {}}],
            "lastCost": rnd.random() * 10,
        }
        size += 400
    text = json.dumps(doc, indent=2, ensure_ascii=False) + "\n"
    with open(path, "w") as f:
        f.write(text)
    return len(text)


def make_wide(path, members):
    doc = {"theme": "dark", "env": {f"VAR_{i}": f"value-{i}" for i in range(members)}}
    text = json.dumps(doc, indent=2) + "\n"
    with open(path, "w") as f:
        f.write(text)
    return len(text)


PEER = r"""
import json, sys
p = sys.argv[1]
with open(p) as f:
    d = json.load(f)
env = d.setdefault("env", {})
env.update({"ANTHROPIC_BASE_URL": "https://api.example.test", "ANTHROPIC_AUTH_TOKEN": "sk-bench",
            "ANTHROPIC_MODEL": "m", "ANTHROPIC_SMALL_FAST_MODEL": "m", "API_TIMEOUT_MS": "600000"})
with open(p + ".peer", "w") as f:
    json.dump(d, f, indent=2, ensure_ascii=False)
"""


def run_kavio(kavio, home, provider):
    env = dict(os.environ, HOME=home, KAVIO_TEST_HOME=home)
    payload = json.dumps({"provider_id": provider, "api_key": "sk-bench", "targets": ["claude"]})
    start = time.perf_counter()
    r = subprocess.run([kavio, "action", "run", "runtime.driver.apply", "--yes", "--input", payload],
                       env=env, capture_output=True, text=True)
    took = time.perf_counter() - start
    if r.returncode != 0:
        sys.stderr.write(f"kavio-mini failed ({provider}): {r.stderr}\n")
        sys.exit(2)
    return took


def run_peer(path):
    start = time.perf_counter()
    r = subprocess.run([sys.executable, "-c", PEER, path], capture_output=True, text=True)
    took = time.perf_counter() - start
    if r.returncode != 0:
        sys.stderr.write(f"peer failed: {r.stderr}\n")
        sys.exit(2)
    return took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kavio", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    runs = max(5, a.runs)
    status = 0
    cases = [("5 MB settings.json", lambda p: make_big(p, 5 * 1024 * 1024, 1)),
             ("20,000 members in one object", lambda p: make_wide(p, 20000))]
    print(f"{'file':32} {'bytes':>9} {'switch ms':>10} {'official ms':>12} {'peer ms':>8} "
          f"{'switch/peer':>12} {'official/peer':>14}")
    for name, make in cases:
        home = os.path.join(a.work, f"home-{len(name)}")
        claude = os.path.join(home, ".claude")
        os.makedirs(claude, exist_ok=True)
        settings = os.path.join(claude, "settings.json")
        size = make(settings)
        with open(settings, "rb") as f:
            original = f.read()
        switch, official, peer = [], [], []
        for _ in range(runs):
            switch.append(run_kavio(a.kavio, home, "zeplon"))
            peer.append(run_peer(settings))
            official.append(run_kavio(a.kavio, home, "official"))
            with open(settings, "rb") as f:
                if f.read() != original:
                    sys.stderr.write(f"{name}: official did not give the original bytes back\n")
                    status = 1
        s, o, p = (statistics.median(x) * 1000 for x in (switch, official, peer))
        print(f"{name:32} {size:>9} {s:>10.1f} {o:>12.1f} {p:>8.1f} {s / p:>12.2f} {o / p:>14.2f}")
    try:
        print(f"load average: {os.getloadavg()}")
    except OSError:
        pass
    return status


if __name__ == "__main__":
    sys.exit(main())
