#!/usr/bin/env python3
"""Picks a small subset of fuzz inputs that keeps all of their coverage.

    python3 tests/fuzz/cmin.py TARGET KESH IN_DIR OUT_DIR

KESH is an AFL-instrumented kesh (tests/fuzz/afl.sh builds one in
build/afl). afl-showmap records the edges each input reaches, run the way the
target runs it (targets.py); inputs are then taken greedily, each time the one
adding the most edges not yet reached (the smaller on a tie), until every edge
is reached. Used to refresh the seed corpora from
a finished fuzzing queue or from the behaviour cases' programs.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import targets  # noqa: E402


def edge_sets(target, kesh, in_dir, scratch):
    maps = os.path.join(scratch, "maps")
    env = dict(os.environ, AFL_SKIP_CPUFREQ="1", ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:symbolize=0")
    subprocess.run(["afl-showmap", "-q", "-i", in_dir, "-o", maps, "-t", "2000", "-m", "none", "--"]
                   + targets.argv(target, kesh, "@@"), cwd=scratch, env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sets = {}
    for name in os.listdir(maps):
        with open(os.path.join(maps, name)) as f:
            sets[name] = {line.split(":")[0] for line in f if line.strip()}
    return sets


def is_quick(target, kesh, path, scratch):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    try:
        with tempfile.TemporaryFile() as out:
            subprocess.run(targets.argv(target, kesh, path), cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                           stdout=out, stderr=subprocess.DEVNULL, timeout=1)
            return out.tell() <= 1 << 20
    except subprocess.TimeoutExpired:
        return False


def main():
    target, kesh, in_dir, out_dir = sys.argv[1:5]
    in_dir, kesh = os.path.abspath(in_dir), os.path.abspath(kesh)
    with tempfile.TemporaryDirectory(prefix="kesh-cmin-") as scratch:
        sets = edge_sets(target, kesh, in_dir, scratch)
        for name in [n for n in sets if not is_quick(target, kesh, os.path.join(in_dir, n), scratch)]:
            del sets[name]
    size = {n: os.path.getsize(os.path.join(in_dir, n)) for n in sets}
    left = set().union(*sets.values())
    edges = len(left)
    keep = []
    while left:
        name = max(sets, key=lambda n: (len(sets[n] & left), -size[n], n))
        keep.append(name)
        left -= sets[name]
    os.makedirs(out_dir, exist_ok=True)
    for name in keep:
        shutil.copy(os.path.join(in_dir, name), os.path.join(out_dir, name))
    print(f"{len(sets)} inputs, {edges} edges, {len(keep)} kept")


if __name__ == "__main__":
    main()
