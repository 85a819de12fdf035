#!/usr/bin/env python3
"""CSV reading: kesh --csv against kesh -F, on the same file without its quotes, and
against Python's csv module summing the same column.

Usage: bench/csv.py [--runs N] [--size MB] [--report FILE] [LABEL=]KESH...

With several binaries (for example first=/tmp/first/kesh now=build/release/kesh) the
kesh jobs run for each of them, interleaved with the others.

The input is made once in $KESH_BENCH_DIR (default /tmp/kesh-bench) with a fixed seed:
a CSV file of --size megabytes (default 100), 30 columns, in which every fifth column
is a quoted text (after column 7 some with doubled quotes or commas inside), and the
same file with every quote removed. Columns 2, 5 and 7 hold the same text in both, so
the jobs read the same values. Each run goes through every command in turn, so that
the machine's load falls alike on all; each figure is the median of the runs (default
5), in CPU time (user and system, which the load of a shared machine moves less than
the wall-clock time) and in wall-clock time. Outputs go to regular files; each pair
of kesh jobs must agree, and Python's sum with kesh's.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

DATA = os.environ.get("KESH_BENCH_DIR", "/tmp/kesh-bench")
WORDS = ("alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel")


def make_inputs(megabytes):
    os.makedirs(DATA, exist_ok=True)
    quoted = os.path.join(DATA, f"quoted{megabytes}.csv")
    plain = os.path.join(DATA, f"unquoted{megabytes}.csv")
    if os.path.exists(quoted) and os.path.exists(plain):
        return quoted, plain
    rng = random.Random(16)
    target = megabytes * 1_000_000
    size = 0
    with open(quoted + ".tmp", "w", newline="") as f:
        while size < target:
            lines = []
            for _ in range(1000):
                row = []
                for k in range(30):
                    if k % 5 == 4 or k == 1:
                        text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3)))
                        if k > 7 and rng.random() < 0.1:
                            text += ' ""x""'
                        if k > 7 and rng.random() < 0.3:
                            text += ", " + rng.choice(WORDS)
                        row.append('"' + text + '"')
                    else:
                        row.append(str(rng.randrange(1_000_000)))
                lines.append(",".join(row) + "\n")
            chunk = "".join(lines)
            f.write(chunk)
            size += len(chunk)
    with open(quoted + ".tmp", "rb") as f, open(plain + ".tmp", "wb") as g:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            g.write(block.replace(b'"', b""))
    os.replace(quoted + ".tmp", quoted)
    os.replace(plain + ".tmp", plain)
    return quoted, plain


PYTHON_SUM = ("import csv, sys\n"
              "s = 0\n"
              "with open(sys.argv[1], newline='') as f:\n"
              "    for row in csv.reader(f):\n"
              "        s += int(row[6])\n"
              "print(s)\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--size", type=int, default=100)
    ap.add_argument("--report")
    ap.add_argument("kesh", nargs="+")
    args = ap.parse_args()
    quoted, plain = make_inputs(args.size)
    binaries = [k.split("=", 1) if "=" in k else ["kesh", k] for k in args.kesh]
    jobs = []
    for label, kesh in binaries:
        jobs.append((f"{label}: sum $7", [
            ("--csv", [kesh, "--csv", "{ s += $7 } END { print s }", quoted]),
            ("-F,", [kesh, "-F,", "{ s += $7 } END { print s }", plain]),
        ]))
        jobs.append((f"{label}: print $2, $5", [
            ("--csv", [kesh, "--csv", "{ print $2, $5 }", quoted]),
            ("-F,", [kesh, "-F,", "{ print $2, $5 }", plain]),
        ]))
    jobs[0][1].append(("python csv", [sys.executable, "-c", PYTHON_SUM, quoted]))
    scratch = tempfile.mkdtemp(prefix="kesh-csv-bench-")
    times = {(j, c): [] for j, cmds in jobs for c, _ in cmds}
    walls = {(j, c): [] for j, cmds in jobs for c, _ in cmds}
    outputs = {}
    for _ in range(args.runs):
        for j, cmds in jobs:
            for c, argv in cmds:
                out = os.path.join(scratch, "out")
                with open(out, "wb") as o:
                    start = time.perf_counter()
                    proc = subprocess.Popen(argv, stdout=o)
                    _, status, usage = os.wait4(proc.pid, 0)
                    wall = time.perf_counter() - start
                    if status != 0:
                        raise SystemExit(f"{argv[:2]} failed with status {status}")
                    times[(j, c)].append(usage.ru_utime + usage.ru_stime)
                    walls[(j, c)].append(wall)
                with open(out, "rb") as o:
                    outputs[(j, c)] = o.read()
    lines = [f"input: {os.path.getsize(quoted) / 1e6:.0f} MB quoted, "
             f"{os.path.getsize(plain) / 1e6:.0f} MB unquoted; medians of {args.runs} runs", "",
             "| job | command | CPU s | vs -F, | wall s | vs -F, |", "|---|---|---|---|---|---|"]
    problems = []
    for j, cmds in jobs:
        base = statistics.median(times[(j, "-F,")])
        wall_base = statistics.median(walls[(j, "-F,")])
        for c, _ in cmds:
            m = statistics.median(times[(j, c)])
            w = statistics.median(walls[(j, c)])
            lines.append(f"| {j} | {c} | {m:.3f} | {m / base:.2f}x | {w:.3f} | {w / wall_base:.2f}x |")
        if outputs[(j, "--csv")] != outputs[(j, "-F,")]:
            problems.append(f"{j}: --csv and -F, outputs differ")
        if (j, "python csv") in outputs and \
                outputs[(j, "python csv")].strip() != outputs[(j, "--csv")].strip():
            problems.append(f"{j}: python and kesh differ")
    lines.append("")
    py = statistics.median(times[(jobs[0][0], "python csv")])
    py_wall = statistics.median(walls[(jobs[0][0], "python csv")])
    for j, _ in jobs[::2]:
        lines.append(f"python csv / {j} --csv: {py / statistics.median(times[(j, '--csv')]):.1f}x CPU, "
                     f"{py_wall / statistics.median(walls[(j, '--csv')]):.1f}x wall")
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    for p in problems:
        print("PROBLEM", p)
    if args.report:
        with open(args.report, "w") as f:
            f.write(text)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
