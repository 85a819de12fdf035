#!/usr/bin/env python3
"""The paths that paragraph-mode splitting, exact big integers and parked output files
touch: field splitting by one byte, by an expression and in paragraph mode, printf of
integers, and print to many files (with and without a descriptor limit).

Usage: bench/compat.py [--runs N] LABEL=KESH...

Within each run every job runs once on every binary in turn (A B A B ...), so the load
of the shared machine falls alike on all; each figure is the median of the runs
(default 5). Output goes to regular files in a scratch directory; the outputs of the
binaries are compared, except for paragraph mode, whose fields changed on purpose.
"""
import argparse
import hashlib
import os
import random
import resource
import shutil
import statistics
import subprocess
import tempfile
import time

DATA = os.environ.get("KESH_BENCH_DIR", "/tmp/kesh-bench")


def make_inputs():
    os.makedirs(DATA, exist_ok=True)
    rng = random.Random(18)
    fields = os.path.join(DATA, "compat_fields.txt")
    if not os.path.exists(fields):
        with open(fields, "w") as f:
            for _ in range(400_000):
                f.write(",".join(str(rng.randrange(10**6)) for _ in range(8)) + ";" +
                        ":".join(rng.choice(("ab", "c", "def")) for _ in range(4)) + "\n")
    paragraphs = os.path.join(DATA, "compat_paragraphs.txt")
    if not os.path.exists(paragraphs):
        with open(paragraphs, "w") as f:
            for i in range(100_000):
                f.write("Package: p%d\nVersion: %d.%d\nDepends: a, b\nStatus: ok\n\n" %
                        (i, rng.randrange(10), rng.randrange(100)))
    return fields, paragraphs


def jobs(fields, paragraphs):
    # (name, input, arguments, descriptor limit or None, outputs compared)
    return [
        ("-F, { s += $3 }", fields, ["-F,", "{ s += $3 } END { print s }"], None, True),
        ("-F '[;:]+' { print $9, NF }", fields, ["-F[;:]+", "{ print $9, NF }"], None, True),
        ('printf "%d %d\\n" (64-bit values)', fields,
         ["-F,", '{ printf "%d %d\\n", $1 * 1000003, -$2 }'], None, True),
        ("print > 20 files", fields, ['{ print > ("out/f" (NR % 20)) }'], None, True),
        ("print > 200 files, 64 descriptors", fields, ['{ print > ("out/g" (NR % 200)) }'],
         64, False),
        ('RS="" FS=": " { n += NF }', paragraphs, ["-v", "RS=", "-F: ",
                                                   "{ n += NF } END { print n }"], None, False),
    ]


def run_once(argv, input_path, scratch, limit):
    out_dir = os.path.join(scratch, "out")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.mkdir(out_dir)

    def set_limit():
        if limit:
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

    out_path = os.path.join(scratch, "stdout.txt")
    with open(input_path, "rb") as fin, open(out_path, "wb") as fout:
        t0 = time.perf_counter()
        r = subprocess.run(argv, stdin=fin, stdout=fout, stderr=subprocess.PIPE, cwd=scratch,
                           preexec_fn=set_limit)
        t1 = time.perf_counter()
    digest = hashlib.md5()
    with open(out_path, "rb") as f:
        digest.update(f.read())
    for name in sorted(os.listdir(out_dir)):
        with open(os.path.join(out_dir, name), "rb") as f:
            digest.update(name.encode() + f.read())
    return t1 - t0, r.returncode, digest.hexdigest()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("binaries", nargs="+")
    a = ap.parse_args()
    binaries = [b.split("=", 1) for b in a.binaries]
    selected = jobs(*make_inputs())
    scratch = tempfile.mkdtemp(prefix="kesh-compat-bench-")
    times, results = {}, {}
    for _ in range(a.runs):
        for name, inp, args, limit, _ in selected:
            for label, path in binaries:
                t, status, digest = run_once([os.path.abspath(path)] + args, inp, scratch, limit)
                times.setdefault((name, label), []).append(t)
                results.setdefault((name, label), set()).add((status, digest))
    shutil.rmtree(scratch)
    labels = [label for label, _ in binaries]
    print("runs: %d, medians in seconds" % a.runs)
    print("%-40s" % "job" + "".join("%12s" % l for l in labels))
    for name, _, _, _, compared in selected:
        row = "%-40s" % name
        for l in labels:
            statuses = {s for s, _ in results[(name, l)]}
            row += "%12.3f" % statistics.median(times[(name, l)])
            if statuses != {0}:
                row += " (status %s)" % ",".join(map(str, sorted(statuses)))
        if compared and len(set().union(*(results[(name, l)] for l in labels))) != 1:
            row += "  OUTPUT DIFFERS"
        print(row)


if __name__ == "__main__":
    main()
