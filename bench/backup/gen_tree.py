#!/usr/bin/env python3
"""Writes a tree shaped like an AI tool's data folder: many small session and
settings files, fewer medium ones, a handful of large ones, some files that are
byte-for-byte copies of others (what deduplication should find)."""
import argparse
import os
import random


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--mib", type=int, default=240)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    total = a.mib * 1024 * 1024

    # Sizes: 85% small (0-8 KiB, some empty), 14% medium (16-256 KiB), the
    # rest large (1-8 MiB); then all scaled so the tree has the asked size.
    sizes = []
    for i in range(a.files):
        r = rng.random()
        if r < 0.85:
            sizes.append(0 if rng.random() < 0.03 else rng.randint(64, 8192))
        elif r < 0.99:
            sizes.append(rng.randint(16 * 1024, 256 * 1024))
        else:
            sizes.append(rng.randint(1024 * 1024, 8 * 1024 * 1024))
    scale = total / max(1, sum(sizes))
    sizes = [int(x * scale) for x in sizes]
    biggest = max(range(len(sizes)), key=lambda i: sizes[i])
    sizes[biggest] += total - sum(sizes)

    made = []
    for i, size in enumerate(sizes):
        depth = rng.randint(0, 3)
        parts = [f"d{rng.randint(0, 40)}" for _ in range(depth)]
        folder = os.path.join(a.root, "projects", *parts)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"f{i}.jsonl")
        if made and size > 0 and rng.random() < 0.05:
            # A duplicate of an earlier file (its size replaces this one's).
            src = rng.choice(made)
            with open(src, "rb") as f:
                data = f.read()
        else:
            data = rng.randbytes(size)
        with open(path, "wb") as f:
            f.write(data)
        made.append(path)
    n = sum(len(fs) for _, _, fs in os.walk(a.root))
    b = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(a.root) for f in fs)
    print(f"tree: {n} files, {b / 1048576:.1f} MiB in {a.root}")


if __name__ == "__main__":
    main()
