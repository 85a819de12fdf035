#!/usr/bin/env python3
"""Record-throughput jobs: kesh builds side by side, and against the tools that do
the same work.

Usage: bench/throughput.py [--runs N] [--only SUBSTRING] [--report FILE] LABEL=KESH...

Every LABEL=KESH is a kesh binary to measure (for example before=/tmp/old/kesh
after=build/release/kesh). Each run goes through every job and, within a job,
through every binary and the reference tool in turn, so that the machine's load
falls alike on all of them; each figure is the median of the runs (default 5).
Every command writes its output to a regular file in a scratch directory (some
tools stop early on /dev/null); outputs of the binaries are compared with each
other and, for the jobs that have one, with the tool's.

The inputs are made once in $KESH_BENCH_DIR (default /tmp/kesh-bench), all with
fixed seeds: the 46 MB log of bench/gen_log.py, a 30-column CSV file, lines of
1,500 fields (10 KB each), a 20-column numeric file and a file whose third field
is a decimal value.
"""
import argparse
import hashlib
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.environ.get("KESH_BENCH_DIR", "/tmp/kesh-bench")


def make_inputs():
    os.makedirs(DATA, exist_ok=True)
    paths = {
        "log": os.path.join(DATA, "log46.txt"),
        "csv": os.path.join(DATA, "csv30.txt"),
        "wide": os.path.join(DATA, "wide10k.txt"),
        "num20": os.path.join(DATA, "num20.txt"),
        "dec": os.path.join(DATA, "decimal3.txt"),
    }
    if not os.path.exists(paths["log"]):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_log.py"), paths["log"], "46"],
                       check=True)
    rng = random.Random(14)
    if not os.path.exists(paths["csv"]):
        with open(paths["csv"], "w") as f:
            for _ in range(200_000):
                f.write(",".join(str(rng.randrange(100000)) if k % 3 else
                                 rng.choice(("alpha", "bravo", "charlie", "delta"))
                                 for k in range(30)) + "\n")
    if not os.path.exists(paths["wide"]):
        with open(paths["wide"], "w") as f:
            for _ in range(4000):
                f.write(" ".join(rng.choice(("ab", "cde", "f", "ghij", "k1", "23456"))
                                 for _ in range(1500)) + "\n")
    if not os.path.exists(paths["num20"]):
        with open(paths["num20"], "w") as f:
            for _ in range(200_000):
                f.write(" ".join(str(rng.randrange(1000)) if k % 2 else
                                 "%.2f" % (rng.random() * 1000) for k in range(20)) + "\n")
    if not os.path.exists(paths["dec"]):
        with open(paths["dec"], "w") as f:
            for _ in range(1_000_000):
                f.write("item%d %s %.3f %d\n" % (rng.randrange(1000), rng.choice("abcdef"),
                                                 rng.random() * 10000, rng.randrange(100)))
    return paths


# (name, input, kesh arguments, reference tool command or None). A job without a tool
# is compared between the kesh binaries only.
def jobs(p):
    return [
        ("{ print } / cat", p["log"], ["{ print }"], ["cat"]),
        ("END { print NR } / wc -l", p["log"], ["END { print NR }"], ["wc", "-l"]),
        ("{ print $2 } / cut -d' ' -f2", p["log"], ["{ print $2 }"], ["cut", "-d ", "-f2"]),
        ("/GET .*api.*items/ count / grep -c", p["log"],
         ["/GET .*api.*items/ { n++ } END { print n+0 }"], ["grep", "-c", "GET .*api.*items"]),
        ("/kilo Apple/ / grep", p["log"], ["/kilo Apple/"], ["grep", "kilo Apple"]),
        ('{ $3 = "x"; $7--; print }', p["log"], ['{ $3 = "x"; $7--; print }'], None),
        ("{ s += $3 } END { print s } (decimals)", p["dec"],
         ["{ s += $3 } END { print s }"], None),
        ("-F, { print $2, $5 } (30-column CSV)", p["csv"], ["-F,", "{ print $2, $5 }"], None),
        ('{ $1 = $1; print } OFS="\\t"', p["log"], ["-v", "OFS=\t", "{ $1 = $1; print }"], None),
        ("{ n += NF } END { print n } (10 KB lines)", p["wide"],
         ["{ n += NF } END { print n }"], None),
        ('printf "%-20s %10.2f %6d\\n"', p["log"],
         ['{ printf "%-20s %10.2f %6d\\n", $3, $9 / 7, $9 }'], None),
        ("for (i = 1; i <= NF; i++) sum (20 columns)", p["num20"],
         ["{ for (i = 1; i <= NF; i++) s += $i } END { print s }"], None),
        # One 46 MB record: the separator never matches, so the reader must not search
        # the record again from its start at every read.
        ("RS=[a-z]+Q (never matches) END { print NR }", p["log"],
         ["-v", "RS=[a-z]+Q", "END { print NR, length($0) }"], None),
        ('RS="" (no blank line) END { print NR }', p["log"],
         ["-v", "RS=", "END { print NR, length($0) }"], None),
    ]


def run_once(argv, input_path, out_path):
    with open(input_path, "rb") as fin, open(out_path, "wb") as fout:
        t0 = time.perf_counter()
        r = subprocess.run(argv, stdin=fin, stdout=fout, stderr=subprocess.PIPE)
        t1 = time.perf_counter()
    # grep exits with 1 when nothing matched.
    if r.returncode not in (0, 1) or (r.returncode == 1 and argv[0] != "grep"):
        sys.exit("failed (%d): %s\n%s" % (r.returncode, argv, r.stderr.decode()))
    with open(out_path, "rb") as f:
        digest = hashlib.md5(f.read()).hexdigest()
    return t1 - t0, digest


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default="")
    ap.add_argument("--report", default="")
    ap.add_argument("binaries", nargs="+")
    a = ap.parse_args()
    binaries = [b.split("=", 1) for b in a.binaries]
    paths = make_inputs()
    selected = [j for j in jobs(paths) if a.only in j[0]]
    scratch = tempfile.mkdtemp(prefix="kesh-throughput-")
    out = os.path.join(scratch, "out.txt")
    times = {}
    digests = {}
    for _ in range(a.runs):
        for name, inp, kargs, tool in selected:
            commands = [(label, [path] + kargs) for label, path in binaries]
            if tool:
                commands.append(("tool", tool))
            for label, argv in commands:
                t, d = run_once(argv, inp, out)
                times.setdefault((name, label), []).append(t)
                digests.setdefault((name, label), set()).add(d)
    os.remove(out)
    os.rmdir(scratch)

    labels = [label for label, _ in binaries]
    lines = ["runs: %d, medians in seconds; ratio = kesh / tool; speed-up = %s / each" %
             (a.runs, labels[0])]
    header = "%-44s" % "job" + "".join("%10s" % l for l in labels) + "%10s  " % "tool"
    header += "".join("%12s" % ("ratio " + l) for l in labels)
    if len(labels) > 1:
        header += "".join("%12s" % ("x " + l) for l in labels[1:])
    lines.append(header)
    for name, _, _, tool in selected:
        med = {l: statistics.median(times[(name, l)]) for l in labels}
        row = "%-44s" % name + "".join("%10.3f" % med[l] for l in labels)
        if tool:
            mt = statistics.median(times[(name, "tool")])
            row += "%10.3f  " % mt + "".join("%12.2f" % (med[l] / mt) for l in labels)
        else:
            row += "%10s  " % "-" + "".join("%12s" % "-" for _ in labels)
        if len(labels) > 1:
            row += "".join("%12.2f" % (med[labels[0]] / med[l]) for l in labels[1:])
        outs = set().union(*(digests[(name, l)] for l in labels))
        if len(outs) != 1:
            row += "  OUTPUT DIFFERS between binaries"
        elif tool and digests[(name, "tool")] != outs:
            row += "  output differs from the tool"
        lines.append(row)
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if a.report:
        with open(a.report, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
