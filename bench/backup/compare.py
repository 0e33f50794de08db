#!/usr/bin/env python3
"""Snapshots side by side with restic on one generated tree, honestly:
both sides in the same run, taking turns (the order flips every round), the
same work on each side, several rounds, medians.

Sides: Kavio (`kavio-mini action run runtime.backup.*`), restic with
`--compression off` (the like-for-like peer: Kavio stores blobs as they are)
and restic with its default compression.

Per round and side: a first snapshot into a fresh store, an unchanged second
snapshot, and a restore of the first snapshot into a place without the data
(Kavio: ~/.claude removed first, restored in place; restic: `restore --target`
into an empty folder). Every restored tree is compared with the original byte
for byte (and by file mode). Each figure is the whole process's wall time;
peak memory is the process's own high-water mark (ru_maxrss).
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import time

SIDES = ("kavio", "restic-off", "restic-auto")


def run(cmd, env, quiet=True):
    """Runs cmd; returns (wall seconds, peak RSS in MiB). Fails loudly."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE if quiet else None,
                            stderr=subprocess.STDOUT if quiet else None)
    out = proc.stdout.read() if quiet else b""
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - t0
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.stderr.write(f"failed ({proc.returncode}): {' '.join(cmd)}\n{out.decode(errors='replace')}\n")
        sys.exit(2)
    return wall, usage.ru_maxrss / 1024.0


def same_tree(a, b):
    """True when both trees hold the same paths, bytes and permission bits."""
    def files(root):
        out = {}
        for d, dirs, names in os.walk(root):
            for n in names:
                p = os.path.join(d, n)
                out[os.path.relpath(p, root)] = p
        return out
    fa, fb = files(a), files(b)
    if fa.keys() != fb.keys():
        return False
    for rel, pa in fa.items():
        pb = fb[rel]
        if (os.lstat(pa).st_mode & 0o777) != (os.lstat(pb).st_mode & 0o777):
            return False
        if not filecmp.cmp(pa, pb, shallow=False):
            return False
    return True


class Bench:
    def __init__(self, args):
        self.a = args
        self.work = args.work
        self.home = os.path.join(self.work, "home")
        self.tree = os.path.join(self.home, ".claude")
        self.reference = os.path.join(self.work, "reference")
        self.env = dict(os.environ)
        # One environment for every program: the throw-away home, no desktop
        # apps to close, a fixed machine name, restic's key and cache inside.
        self.env.update(HOME=self.home, KAVIO_TEST_HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_CACHE_HOME=os.path.join(self.work, "cache"), HOSTNAME="bench-box",
                        RESTIC_PASSWORD="bench-password")
        for v in ("USERPROFILE", "COMPUTERNAME", "NAME", "KAVIO_KEEP_SNAPSHOTS"):
            self.env.pop(v, None)

    def store(self, side):
        return os.path.join(self.work, "store-" + side)

    def kavio(self, action, key, value):
        return [self.a.kavio, "action", "run", f"runtime.backup.{action}", "--yes", "--input",
                '{"%s":"%s"}' % (key, value)]

    def restic(self, side, *args):
        extra = ["--compression", "off"] if side == "restic-off" else []
        return ["restic", "--repo", self.store(side), "--quiet", *extra, *args]

    def fresh_store(self, side):
        shutil.rmtree(self.store(side), ignore_errors=True)
        if side == "kavio":
            os.makedirs(self.store(side))
        else:
            subprocess.run(self.restic(side, "init"), env=self.env, check=True, stdout=subprocess.DEVNULL)

    def backup(self, side):
        if side == "kavio":
            return run(self.kavio("create", "dest_root", self.store(side)), self.env)
        return run(self.restic(side, "backup", self.tree), self.env)

    def restore_first(self, side):
        """Restores the store's first snapshot where the data is not; returns (wall, rss, identical)."""
        if side == "kavio":
            snaps = os.path.join(self.store(side), "Kavio-Sync", "bench-box", "snapshots")
            first = sorted((f for f in os.listdir(snaps) if f.endswith(".json")), key=lambda f: int(f[:-5]))[0]
            shutil.rmtree(self.tree)
            wall, rss = run(self.kavio("restore", "backup_dir", os.path.join(snaps, first)), self.env)
            return wall, rss, same_tree(self.reference, self.tree)
        target = os.path.join(self.work, "restored-" + side)
        shutil.rmtree(target, ignore_errors=True)
        snap = subprocess.run(self.restic(side, "snapshots", "--json"), env=self.env, check=True,
                              capture_output=True).stdout
        import json
        first = sorted(json.loads(snap), key=lambda s: s["time"])[0]["short_id"]
        wall, rss = run(self.restic(side, "restore", first, "--target", target), self.env)
        same = same_tree(self.reference, target + self.tree)
        shutil.rmtree(target)
        return wall, rss, same

    def generate(self, files, mib):
        shutil.rmtree(self.tree, ignore_errors=True)
        subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "gen_tree.py"), "--root", self.tree,
                        "--files", str(files), "--mib", str(mib)], check=True)
        # A few files only their owner may read, as keys are kept.
        for i, (d, _, names) in enumerate(os.walk(self.tree)):
            if names and i % 7 == 0:
                os.chmod(os.path.join(d, names[0]), 0o600)
        shutil.rmtree(self.reference, ignore_errors=True)
        shutil.copytree(self.tree, self.reference, symlinks=True)


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kavio", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--mib", type=int, default=240)
    ap.add_argument("--big-files", type=int, default=85000)
    ap.add_argument("--big-mib", type=int, default=1024)
    a = ap.parse_args()
    b = Bench(a)
    rows = {k: {s: [] for s in SIDES} for k in ("first", "unchanged", "restore", "peak")}
    identical = {s: True for s in SIDES}

    print(f"tree of {a.files} files / {a.mib} MiB; {a.runs} rounds, the order turning each round", flush=True)
    b.generate(a.files, a.mib)
    for r in range(a.runs):
        order = SIDES[r % 3:] + SIDES[:r % 3]
        if r % 2:
            order = tuple(reversed(order))
        for side in order:
            b.fresh_store(side)
            rows["first"][side].append(b.backup(side)[0])
            rows["unchanged"][side].append(b.backup(side)[0])
            wall, _, same = b.restore_first(side)
            rows["restore"][side].append(wall)
            identical[side] &= same
        print(f"  round {r + 1}: " + ", ".join(f"{s} {rows['first'][s][-1]:.2f}/{rows['unchanged'][s][-1]:.2f}/"
                                              f"{rows['restore'][s][-1]:.2f} s" for s in SIDES), flush=True)

    if a.big_files > 0:
        print(f"tree of {a.big_files} files / {a.big_mib} MiB for the peak memory of an unchanged snapshot", flush=True)
        b.generate(a.big_files, a.big_mib)
        for side in SIDES:
            b.fresh_store(side)
            b.backup(side)
        for r in range(a.runs):
            order = SIDES if r % 2 == 0 else tuple(reversed(SIDES))
            for side in order:
                rows["peak"][side].append(b.backup(side)[1])

    def line(label, key, unit, fmt):
        k = median(rows[key]["kavio"])
        off, auto = median(rows[key]["restic-off"]), median(rows[key]["restic-auto"])
        print(f"{label:<44} {k:>9{fmt}} {off:>11{fmt}} {auto:>11{fmt}} {k / off:>9.2f} {k / auto:>9.2f}   {unit}")
        return k / off

    print()
    print(f"{'median of ' + str(a.runs) + ' rounds':<44} {'kavio':>9} {'restic-off':>11} {'restic-auto':>11} "
          f"{'k/off':>9} {'k/auto':>9}")
    ratios = {
        "first": line(f"first snapshot ({a.files} files / {a.mib} MiB)", "first", "s", ".3f"),
        "unchanged": line("unchanged snapshot", "unchanged", "s", ".3f"),
        "restore": line(f"restore ({a.mib} MiB)", "restore", "s", ".3f"),
    }
    if a.big_files > 0:
        ratios["peak"] = line(f"unchanged snapshot, peak memory ({a.big_files} files / {a.big_mib} MiB)", "peak",
                              "MiB", ".1f")
    for s in SIDES:
        print(f"restored tree identical to the original ({s}): {'yes' if identical[s] else 'NO'}")

    goals = {"first": 0.7, "unchanged": 0.1, "restore": 0.5, "peak": 1.0}
    status = 0 if all(identical.values()) else 1
    for key, ratio in ratios.items():
        ok = ratio <= goals[key]
        print(f"goal {key}: at most {goals[key]}x restic --compression off: {ratio:.2f}x {'met' if ok else 'MISSED'}")
        status |= 0 if ok else 1
    sys.exit(status)


if __name__ == "__main__":
    main()
