#!/usr/bin/env python3
"""Command pipes against files: lines written through `print | command` beside
`print > file`, and a `command | getline` loop beside `getline < file`.

Usage: bench/pipes.py [--runs N] [--lines N] LABEL=KESH...

Each run goes through every job and, within a job, through every binary in
turn (A B A B ...), so that the machine's load falls alike on all of them; each
figure is the median wall-clock time of the runs (default 5). Output goes to
regular files in a scratch directory, except where the job itself names
/dev/null. The input of the getline jobs is made once in $KESH_BENCH_DIR
(default /tmp/kesh-bench).
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

DATA = os.environ.get("KESH_BENCH_DIR", "/tmp/kesh-bench")


def jobs(lines, big):
    write = 'BEGIN { for (i = 0; i < %d; i++) print "line of text", i %s }' % (lines, "%s")
    return [
        ("print > file", write % '> "out"'),
        ('print | "cat > /dev/null"', write % '| "cat > /dev/null"'),
        ('print | "cat > file"', write % '| "cat > out"'),
        ("(getline line < bigfile) > 0",
         'BEGIN { while ((getline line < "%s") > 0) n++; print n > "out" }' % big),
        ('("cat bigfile" | getline line) > 0',
         'BEGIN { while (("cat %s" | getline line) > 0) n++; print n > "out" }' % big),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--lines", type=int, default=10_000_000)
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    binaries = [(label, os.path.abspath(kesh)) for label, kesh in
                (b.split("=", 1) for b in args.binaries)]

    os.makedirs(DATA, exist_ok=True)
    big = os.path.join(DATA, "lines%d.txt" % args.lines)
    if not os.path.exists(big):
        with open(big + ".part", "w") as f:
            for i in range(args.lines):
                f.write("line of text %d\n" % i)
        os.rename(big + ".part", big)

    times = {}
    with tempfile.TemporaryDirectory() as scratch:
        for _ in range(args.runs):
            for name, program in jobs(args.lines, big):
                for label, kesh in binaries:
                    start = time.monotonic()
                    subprocess.run([kesh, program], cwd=scratch, check=True,
                                   stdout=subprocess.DEVNULL)
                    times.setdefault((name, label), []).append(time.monotonic() - start)
    labels = [label for label, _ in binaries]
    print("| job | " + " | ".join(labels) + " |")
    print("|---|" + "---|" * len(labels))
    for name, _ in jobs(args.lines, big):
        cells = ["%.2f s" % statistics.median(times[(name, label)]) for label in labels]
        print("| `%s` | %s |" % (name.replace("|", "\\|"), " | ".join(cells)))


if __name__ == "__main__":
    sys.exit(main())
