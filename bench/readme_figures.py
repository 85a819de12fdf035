#!/usr/bin/env python3
"""Measures kesh against cat, wc -l, cut and grep -c on the standard generated
log and writes the table into README.md between its figures markers.

Usage: bench/readme_figures.py [KESH] [RUNS]   (defaults: build/release/kesh, 7)

The log is bench/gen_log.py's 50 MB file (fixed seed), made once in
$KESH_BENCH_DIR (default /tmp/kesh-bench). Every command reads the log on
standard input and writes a regular file; kesh and the tool alternate run by
run and each figure is the median of RUNS runs. A job whose kesh output differs
from the tool's stops the script. The table names the date, the processor and
the load average at the start.
"""
import datetime
import os
import platform
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BEGIN, END = "<!-- figures: begin (bench/readme_figures.py) -->", "<!-- figures: end -->"

# (task, kesh program, reference tool command)
JOBS = [
    ("copy every line", "{ print }", ["cat"]),
    ("count lines", "END { print NR }", ["wc", "-l"]),
    ("print the second field", "{ print $2 }", ["cut", "-d", " ", "-f2"]),
    ("count lines matching `GET .*api`", "/GET .*api/ { n++ } END { print n }", ["grep", "-c", "GET .*api"]),
]


def timed(command, log, out):
    with open(log, "rb") as source, open(out, "wb") as sink:
        start = time.perf_counter()
        subprocess.run(command, stdin=source, stdout=sink, check=True)
        return time.perf_counter() - start


def output_of(command, log, out):
    timed(command, log, out)
    with open(out, "rb") as f:
        return f.read().strip()


def processor():
    try:
        with open("/proc/cpuinfo") as f:
            names = re.findall(r"^model name\s*:\s*(.*)$", f.read(), re.M)
        return f"{names[0]}, {len(names)} cores" if names else platform.processor()
    except OSError:
        return platform.processor()


def main():
    kesh = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/kesh"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    directory = os.environ.get("KESH_BENCH_DIR", "/tmp/kesh-bench")
    os.makedirs(directory, exist_ok=True)
    log = os.path.join(directory, "log50.txt")
    if not os.path.isfile(log) or os.path.getsize(log) == 0:
        subprocess.run([sys.executable, os.path.join(HERE, "gen_log.py"), log, "50"], check=True)
    out = os.path.join(directory, "figures.out")
    with open(log, "rb") as f:
        size, lines = os.path.getsize(log), sum(1 for _ in f)
    load = os.getloadavg()[0]
    version = subprocess.run([kesh, "-W", "version"], capture_output=True, text=True).stdout.split("\n")[0]

    rows = []
    for task, program, tool in JOBS:
        if output_of([kesh, program], log, out) != output_of(tool, log, out):
            sys.exit(f"{task}: kesh and {' '.join(tool)} disagree")
        kesh_times, tool_times = [], []
        for _ in range(runs):
            kesh_times.append(timed([kesh, program], log, out))
            tool_times.append(timed(tool, log, out))
        k, t = statistics.median(kesh_times), statistics.median(tool_times)
        shown = " ".join(a if re.fullmatch(r"[\w.-]+", a) else f"'{a}'" for a in tool)
        rows.append(f"| {task} | `kesh '{program}'` | {k:.3f} s | `{shown}` | {t:.3f} s | {k / t:.2f} |")
        print(rows[-1])

    table = "\n".join([
        BEGIN,
        f"Taken {datetime.date.today().isoformat()} with {version} (Release build) on "
        f"{processor()} (load average {load:.1f} at the start; a shared machine), "
        f"over bench/gen_log.py's log of {size / 1e6:.0f} MB and {lines:,} lines read from "
        f"standard input, output to a regular file; medians of {runs} alternating runs.",
        "",
        "| task | kesh | time | reference | time | ratio |",
        "|---|---|---|---|---|---|",
        *rows,
        END,
    ])
    readme = os.path.join(ROOT, "README.md")
    with open(readme) as f:
        text = f.read()
    if BEGIN not in text or END not in text:
        sys.exit(f"README.md has no figures markers ({BEGIN} ... {END})")
    text = text[:text.index(BEGIN)] + table + text[text.index(END) + len(END):]
    with open(readme, "w") as f:
        f.write(text)
    print("README.md updated")


if __name__ == "__main__":
    main()
