#!/usr/bin/env python3
"""Interleaved timing of kesh binaries on the cliffs workloads.

Usage: bench/cliffs/compare.py [-n RUNS] [-j JOB,...] KESH [KESH ...]

Runs every job with each binary in turn, A B A B ..., RUNS times (default 5),
and prints the median wall-clock time and the median peak resident set of
each. Output goes to a regular file in a scratch directory. The jobs are the
*.awk files next to this script; a job whose first line is "# input: NAME"
reads the input file NAME made by make_inputs() below ("# input: A B" reads
both, in turn).
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def make_inputs(scratch):
    paths = {}
    # 400,000 lines of words (for !seen[$0]++, word counts and A[NR] = $0).
    path = os.path.join(scratch, "words.txt")
    with open(path, "w") as f:
        x = 12345
        for i in range(400000):
            words = []
            for _ in range(6):
                x = (x * 1103515245 + 12345) % 2147483648
                words.append("w%d" % (x % 50000))
            f.write(" ".join(words) + "\n")
    paths["words.txt"] = path
    # 400,000 lines of a random id (1..400,000) and a word (joins by number).
    path = os.path.join(scratch, "ids.txt")
    with open(path, "w") as f:
        x = 54321
        for i in range(400000):
            x = (x * 1103515245 + 12345) % 2147483648
            f.write("%d x%d\n" % (1 + x % 400000, i))
    paths["ids.txt"] = path
    # 100,000 sorted numbers, one per line (the recursive quicksort).
    for name, n in (("sorted.txt", 100000), ("sorted10k.txt", 10000)):
        path = os.path.join(scratch, name)
        with open(path, "w") as f:
            for i in range(n):
                f.write("%d\n" % i)
        paths[name] = path
    return paths


def run_once(kesh, job, inputs, out):
    with open(job) as f:
        first = f.readline()
    args = [kesh, "-f", job]
    if first.startswith("# input: "):
        args.extend(inputs[name] for name in first[len("# input: "):].split())
    start = time.perf_counter()
    with open(out, "w") as o:
        pid = os.fork()
        if pid == 0:
            os.dup2(o.fileno(), 1)
            os.execv(kesh, args)
        _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        print("failed: %s %s (status %d)" % (kesh, job, status), file=sys.stderr)
    return elapsed, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-n", type=int, default=5)
    parser.add_argument("-j", default="")
    parser.add_argument("kesh", nargs="+")
    a = parser.parse_args()
    jobs = sorted(f for f in os.listdir(HERE) if f.endswith(".awk"))
    if a.j:
        wanted = a.j.split(",")
        jobs = [j for j in jobs if any(w in j for w in wanted)]
    with tempfile.TemporaryDirectory() as scratch:
        inputs = make_inputs(scratch)
        out = os.path.join(scratch, "out")
        print("%-28s" % "job" + "".join("%22s" % k[-20:] for k in a.kesh))
        for job in jobs:
            times = {k: [] for k in a.kesh}
            rss = {k: [] for k in a.kesh}
            for _ in range(a.n):
                for k in a.kesh:
                    t, r = run_once(k, os.path.join(HERE, job), inputs, out)
                    times[k].append(t)
                    rss[k].append(r)
            cells = ["%9.3f s %7.1f MB" % (statistics.median(times[k]), statistics.median(rss[k]) / 1024) for k in a.kesh]
            print("%-28s" % job[:-4] + "".join("%22s" % c for c in cells), flush=True)


if __name__ == "__main__":
    main()
