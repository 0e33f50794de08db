#!/usr/bin/env python3
"""Checks that each run's seed splits a test binary into parts anew.

A full test run splits a binary into PARTS processes (KAVIO_TEST_PART=i/n)
and draws which test goes where from the run's seed (KAVIO_TEST_SEED). A test
that leans on another's leftovers is found only when the two share a process
in some run, so over several seeds every pair of tests must meet about as
often as chance has it. This asks the binary itself which tests each part
holds (--gtest_list_tests) over seeds 1..SEEDS and checks
- each seed's parts hold every test exactly once, none of them empty;
- the share of test pairs that never share a process over all the seeds is
  near chance, (1 - 1/n) ** SEEDS. A draw the seed only relabels keeps the
  same pairs apart in every run (half of them or more).

usage: check_test_split.py [--seeds N] BINARY:PARTS [BINARY:PARTS ...]
"""

import argparse
import concurrent.futures
import itertools
import math
import os
import subprocess
import sys
import tempfile


def listed_tests(binary, env):
    out = subprocess.run([binary, "--gtest_list_tests"], env=env, check=True, capture_output=True, text=True).stdout
    tests = []
    suite = None
    for line in out.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
            continue
        name = line.strip().split("#")[0].strip()
        tests.append(suite + name)
    return tests


def check(binary, parts, seeds):
    problems = []
    with tempfile.TemporaryDirectory(prefix="kavio-split-check-") as home:
        base = dict(os.environ, HOME=home)
        base.pop("KAVIO_TEST_PART", None)
        base.pop("KAVIO_TEST_SEED", None)
        everything = sorted(listed_tests(binary, base))
        draws = [(seed, part) for seed in range(1, seeds + 1) for part in range(1, parts + 1)]

        def held_by(draw):
            seed, part = draw
            env = dict(base, KAVIO_TEST_SEED=str(seed), KAVIO_TEST_PART=f"{part}/{parts}")
            return [t for t in listed_tests(binary, env) if t != "NoTestDrawnForThisPart.none"]

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            held = dict(zip(draws, pool.map(held_by, draws)))
        where = {}  # seed -> {test: part}
        for seed in range(1, seeds + 1):
            where[seed] = {}
            for part in range(1, parts + 1):
                if not held[(seed, part)]:
                    problems.append(f"seed {seed}: part {part}/{parts} holds no test")
                for test in held[(seed, part)]:
                    if test in where[seed]:
                        problems.append(f"seed {seed}: {test} is in parts {where[seed][test]} and {part}")
                    where[seed][test] = part
            if sorted(where[seed]) != everything:
                problems.append(f"seed {seed}: the parts do not hold every test once")
    pairs = 0
    apart = 0
    for a, b in itertools.combinations(everything, 2):
        pairs += 1
        if all(where[s][a] != where[s][b] for s in where):
            apart += 1
    share = apart / pairs if pairs else 0.0
    chance = (1 - 1 / parts) ** seeds
    name = os.path.basename(binary)
    print(f"{name}: {len(everything)} tests in {parts} parts, seeds 1-{seeds}: "
          f"{apart} of {pairs} pairs never share a process ({share:.2%}; chance {chance:.2%})")
    # Far above chance is a draw the seed does not change (it keeps half the
    # pairs or more apart in every run); far below, a draw that keeps pairs
    # together. The tests come and go, so the bounds leave room for chance:
    # four standard deviations of the count and a few pairs more. Below chance
    # is judged only where chance leaves many such pairs.
    expected = chance * pairs
    room = 4 * math.sqrt(expected) + 5
    if apart > expected + room:
        problems.append(f"{apart} pairs never share a process, chance leaves about {expected:.0f}")
    if expected >= 200 and apart < expected - room:
        problems.append(f"only {apart} pairs never share a process, chance leaves about {expected:.0f}")
    for problem in problems:
        print(f"{name}: {problem}", file=sys.stderr)
    return not problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seeds", type=int, default=10)
    parser.add_argument("binaries", nargs="+", metavar="BINARY:PARTS")
    args = parser.parse_args()
    ok = True
    for entry in args.binaries:
        binary, _, parts = entry.rpartition(":")
        ok = check(binary, int(parts), args.seeds) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
