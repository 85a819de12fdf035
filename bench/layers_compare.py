#!/usr/bin/env python3
"""Times two kesh binaries on the benchmark workloads, interleaved.

Usage: bench/layers_compare.py BEFORE AFTER [RUNS]

Each workload runs RUNS times (default 5) with each binary, alternating
BEFORE, AFTER, BEFORE, AFTER, ... so that the load of the shared machine
falls on both alike; the medians of the wall-clock times are printed with
the ratio AFTER / BEFORE. Output goes to a regular file in a scratch
directory. The records and
builtins workloads read the 50 MB log of bench/gen_log.py, made once in
$KESH_BENCH_DIR (default /tmp/kesh-bench).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
data = os.environ.get("KESH_BENCH_DIR", "/tmp/kesh-bench")
os.makedirs(data, exist_ok=True)
log = os.path.join(data, "log50.txt")
if not os.path.exists(log) or os.path.getsize(log) == 0:
    subprocess.run([sys.executable, os.path.join(here, "gen_log.py"), log, "50"], check=True)
scratch = tempfile.mkdtemp(prefix="kesh-compare-")
out_path = os.path.join(scratch, "out")
engine = os.path.join(here, "engine")
lines = os.path.join(scratch, "lines.txt")


def engine_job(script, *operands):
    return ["-f", os.path.join(engine, script), *operands]


workloads = [
    ("arithmetic loop, 10M iterations", engine_job("arith_loop.awk"), None),
    ("recursive fib(27)", engine_job("fib.awk"), None),
    ("1M-element array fill and sum", engine_job("array_sum.awk"), None),
    ("30,000 sprintf appends", engine_job("sprintf_append.awk"), None),
    ("printf of 4 fields, 400,000 lines", engine_job("printf_fields.awk", lines), None),
    ("{ print $2 }", ["{ print $2 }"], log),
    ("END { print NR }", ["END { print NR }"], log),
    ("{ print }", ["{ print }"], log),
    ("/GET .*api/ { n++ }", ["/GET .*api/ { n++ } END { print n }"], log),
    ("gsub(/[0-9]+/, \"#\")", ['{ gsub(/[0-9]+/, "#"); print }'], log),
    ("split($4, a, \".\")", ['{ n += split($4, a, ".") } END { print n }'], log),
    ("substr($0, 12, 8)", ["{ print substr($0, 12, 8) }"], log),
    ("toupper($8)", ["{ print toupper($8) }"], log),
]


def run(binary, args, stdin_path):
    with open(out_path, "wb") as out:
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        try:
            start = time.perf_counter()
            subprocess.run([binary, *args], stdin=stdin, stdout=out, check=True)
            return time.perf_counter() - start
        finally:
            if stdin_path:
                stdin.close()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    before, after = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    with open(lines, "wb") as f:
        subprocess.run([before, "-f", os.path.join(engine, "gen_lines.awk")], stdout=f, check=True)
    print(f"{'workload':40} {'before':>8} {'after':>8} {'ratio':>6}")
    for name, args, stdin in workloads:
        times = {before: [], after: []}
        for _ in range(runs):
            for binary in (before, after):
                times[binary].append(run(binary, args, stdin))
        b = statistics.median(times[before])
        a = statistics.median(times[after])
        print(f"{name:40} {b:8.3f} {a:8.3f} {a / b:6.2f}", flush=True)
    shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
