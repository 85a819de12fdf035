#!/usr/bin/env python3
"""Times one kesh binary in byte mode (LC_ALL=C), in byte mode under a UTF-8
locale (LC_ALL=C.UTF-8 with -W bytes) and in character mode (LC_ALL=C.UTF-8),
interleaved.

Usage: bench/characters.py [--instructions] KESH [RUNS [OTHER_KESH ...]]

Three data sets, made once in $KESH_BENCH_DIR (default /tmp/kesh-bench): the
46 MB ASCII log of gen_log.py, where character mode should cost nothing, the
50 MB mixed Latin, Cyrillic and CJK text of gen_mixed.py, where it counts
characters, and one line of its first 100 KB, for substr loops over a long
string in both directions. Each workload runs RUNS times (default 5) in each mode,
alternating the three; the medians of the wall-clock times are printed with
the ratios of character mode to the two byte modes (the second leaves out
the cost of loading the UTF-8 locale, a few milliseconds at start). Output
goes to a regular file in a scratch directory. Further binaries (a build of
an earlier commit, say) run in the same rotation, and their columns follow.

With --instructions each run is counted instead of timed: the instructions
executed under valgrind's callgrind (millions), on the first 2 MB of the log
and of the mixed text, once per mode (the long line is left out). The counts repeat exactly from run to
run, so small differences show where the load of a shared machine hides
them in the times.
"""
import os
import re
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
long_line = os.path.join(data, "mixed_line100k.txt")
if not os.path.exists(long_line):
    with open(mixed, "rb") as source, open(long_line, "wb") as out:
        out.write(source.read(100000).replace(b"\n", b" ") + b"\n")
def excerpt(path, name, size):
    short = os.path.join(data, name)
    if not os.path.exists(short):
        with open(path, "rb") as source, open(short, "wb") as out:
            out.write(source.read(size))
    return short


instructions = len(sys.argv) > 1 and sys.argv[1] == "--instructions"
if instructions:
    del sys.argv[1]
    log = excerpt(log, "log46_2mb.txt", 2 << 20)
    mixed = excerpt(mixed, "mixed50_2mb.txt", 2 << 20)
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


BACKWARD_LOOP = "{ n = length($0); for (i = n; i >= 1; i--) c = substr($0, i, 1) } END { print c }"
long_workloads = [
    ("substr($0, i, 1) forward", SUBSTR_LOOP),
    ("substr($0, i, 1) backward", BACKWARD_LOOP),
]

MODES = [("C", []), ("C.UTF-8", ["-Wbytes"]), ("C.UTF-8", [])]


def run(binary, mode, program, stdin_path):
    locale, options = mode
    env = dict(os.environ, LC_ALL=locale)
    command = [binary, *options, program]
    if instructions:
        command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *command]
    with open(out_path, "wb") as out, open(stdin_path, "rb") as stdin:
        start = time.perf_counter()
        done = subprocess.run(command, stdin=stdin, stdout=out, stderr=subprocess.PIPE, env=env,
                              check=True, text=True)
        elapsed = time.perf_counter() - start
    if instructions:
        return int(re.search(r"refs:\s+([\d,]+)", done.stderr).group(1).replace(",", "")) / 1e6
    return elapsed


def compare(binaries, runs, title, workloads, stdin_path):
    head = f"{'C':>7} {'-Wbytes':>7} {'chars':>7} {'/C':>5} {'/-Wb':>5}"
    print(f"\n{title}\n{'workload':28} " + " | ".join(head for _ in binaries))
    for name, program in workloads:
        times = [[[] for _ in MODES] for _ in binaries]
        for _ in range(runs):
            for j, binary in enumerate(binaries):
                for k, mode in enumerate(MODES):
                    times[j][k].append(run(binary, mode, program, stdin_path))
        columns = []
        for per_binary in times:
            b, w, c = (statistics.median(t) for t in per_binary)
            figures = f"{b:7.1f} {w:7.1f} {c:7.1f}" if instructions else f"{b:7.3f} {w:7.3f} {c:7.3f}"
            ratios = f"{c / b:5.3f} {c / w:5.3f}" if instructions else f"{c / b:5.2f} {c / w:5.2f}"
            columns.append(f"{figures} {ratios}")
        print(f"{name:28} " + " | ".join(columns), flush=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binaries = [sys.argv[1]]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    if instructions:
        runs = 1
    binaries += sys.argv[3:]
    size = "2 MB of the" if instructions else ""
    compare(binaries, runs, f"{size or '46 MB'} ASCII log", ascii_workloads, log)
    compare(binaries, runs, f"{size or '50 MB'} mixed UTF-8 text", mixed_workloads, mixed)
    if not instructions:  # an earlier build's quadratic walk would take minutes
        compare(binaries, runs, "one 100 KB line of the mixed text", long_workloads, long_line)
    shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
