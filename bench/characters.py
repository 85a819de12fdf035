#!/usr/bin/env python3
"""Times one kesh binary in byte mode (LC_ALL=C), in byte mode under a UTF-8
locale (LC_ALL=C.UTF-8 with -W bytes) and in character mode (LC_ALL=C.UTF-8),
interleaved.

Usage: bench/characters.py KESH [RUNS]

Two data sets, made once in $KESH_BENCH_DIR (default /tmp/kesh-bench): the
46 MB ASCII log of gen_log.py, where character mode should cost nothing, and
the 50 MB mixed Latin, Cyrillic and CJK text of gen_mixed.py, where it counts
characters. Each workload runs RUNS times (default 5) in each mode,
alternating the three; the medians of the wall-clock times are printed with
the ratios of character mode to the two byte modes (the second leaves out
the cost of loading the UTF-8 locale, a few milliseconds at start). Output
goes to a regular file in a scratch directory.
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


def data_file(name, generator, megabytes):
    path = os.path.join(data, name)
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        subprocess.run([sys.executable, os.path.join(here, generator), path, megabytes],
                       check=True)
    return path


log = data_file("log46.txt", "gen_log.py", "46")
mixed = data_file("mixed50.txt", "gen_mixed.py", "50")
scratch = tempfile.mkdtemp(prefix="kesh-characters-")
out_path = os.path.join(scratch, "out")

SUBSTR_LOOP = "{ n = length($0); for (i = 1; i <= n; i++) c = substr($0, i, 1) } END { print c }"
ascii_workloads = [
    ("{ print $2 }", "{ print $2 }"),
    ("END { print NR }", "END { print NR }"),
    ("{ print }", "{ print }"),
    ("/GET .*api/ { n++ }", "/GET .*api/ { n++ } END { print n }"),
    ('gsub(/[0-9]+/, "#")', '{ gsub(/[0-9]+/, "#"); print }'),
    ('split($4, a, ".")', '{ n += split($4, a, ".") } END { print n }'),
    ("substr($0, 12, 8)", "{ print substr($0, 12, 8) }"),
    ("toupper($8)", "{ print toupper($8) }"),
    ("{ n += length($0) }", "{ n += length($0) } END { print n }"),
    ("index($0, \"zulu\")", "{ n += index($0, \"zulu\") } END { print n }"),
    ('printf "%-20s|"', '{ printf "%-20s|\\n", $6 }'),
    ("substr($0, i, 1) loop", SUBSTR_LOOP),
]
mixed_workloads = [
    ("{ n += length($0) }", "{ n += length($0) } END { print n }"),
    ("substr($0, i, 1) loop", SUBSTR_LOOP),
    ("toupper($0)", "{ print toupper($0) }"),
    ("/[а-я]+/ counting", "/[а-я]+/ { n++ } END { print n }"),
    ('printf "%-20s|"', '{ printf "%-20s|\\n", $1 }'),
]


MODES = [("C", []), ("C.UTF-8", ["-Wbytes"]), ("C.UTF-8", [])]


def run(binary, mode, program, stdin_path):
    locale, options = mode
    env = dict(os.environ, LC_ALL=locale)
    with open(out_path, "wb") as out, open(stdin_path, "rb") as stdin:
        start = time.perf_counter()
        subprocess.run([binary, *options, program], stdin=stdin, stdout=out, env=env, check=True)
        return time.perf_counter() - start


def compare(binary, runs, title, workloads, stdin_path):
    print(f"\n{title}\n{'workload':28} {'C':>7} {'-Wbytes':>7} {'chars':>7} {'/C':>5} {'/-Wb':>5}")
    for name, program in workloads:
        times = [[] for _ in MODES]
        for _ in range(runs):
            for k, mode in enumerate(MODES):
                times[k].append(run(binary, mode, program, stdin_path))
        b, w, c = (statistics.median(t) for t in times)
        print(f"{name:28} {b:7.3f} {w:7.3f} {c:7.3f} {c / b:5.2f} {c / w:5.2f}", flush=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    compare(binary, runs, "46 MB ASCII log", ascii_workloads, log)
    compare(binary, runs, "50 MB mixed UTF-8 text", mixed_workloads, mixed)
    shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
