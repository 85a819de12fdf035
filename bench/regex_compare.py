#!/usr/bin/env python3
"""Regular-expression benchmarks: two kesh binaries (before, after) and grep,
run interleaved (A B A B ...), reporting the median wall-clock time of each.

Usage: regex_compare.py BEFORE AFTER [RUNS] [GROUP...]
  RUNS   runs per command (default 5)
  GROUP  log, grep, dense, blowup, dynamic (default: all)

The log is bench/gen_log.py's 46 MB (about 420,000 lines), written to a
scratch directory with the other inputs. Every command's output goes to a
regular file. A run that passes its time limit counts as the limit (shown
as ">limit").
"""
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def words(count, seed):
    rng = random.Random(seed)
    base = ("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike "
            "november oscar papa quebec romeo sierra tango uniform victor whiskey xray "
            "yankee zulu").split()
    out = list(base[:min(count, 8)])
    while len(out) < count:
        w = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(4, 9)))
        if w not in out:
            out.append(w)
    return out


def run_once(argv, stdin_path, out_path, limit):
    """Wall time of one run, or None when it passes the limit. The wait blocks: a
    wait with a timeout polls with sleeps of up to 50 ms, which rounds every time
    up to its next poll."""
    with open(stdin_path or os.devnull, "rb") as inp, open(out_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=inp, stdout=out, stderr=subprocess.STDOUT)
        timer = threading.Timer(limit, proc.kill)
        timer.start()
        proc.wait()
        elapsed = time.perf_counter() - start
        timer.cancel()
        if elapsed >= limit:
            return None
        return elapsed


def measure(commands, runs, limit):
    """commands: list of (label, argv, stdin). Interleaved; returns medians."""
    times = {label: [] for label, _, _ in commands}
    given_up = set()
    scratch = tempfile.mkdtemp()
    for _ in range(runs):
        for label, argv, stdin in commands:
            if label in given_up:
                continue
            t = run_once(argv, stdin, os.path.join(scratch, "out"), limit)
            if t is None:
                given_up.add(label)
                times[label] = None
            else:
                times[label].append(t)
    result = {}
    for label, _, _ in commands:
        result[label] = None if times[label] is None else statistics.median(times[label])
    return result


def show(value, limit):
    if value is None:
        return f">{limit:g} s"
    if value < 1:
        return f"{value * 1000:.1f} ms"
    return f"{value:.2f} s"


def main():
    before, after = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    groups = sys.argv[4:] or ["log", "grep", "dense", "blowup", "dynamic"]
    scratch = tempfile.mkdtemp()
    log = os.path.join(scratch, "log.txt")
    subprocess.run([sys.executable, os.path.join(HERE, "gen_log.py"), log, "46"], check=True)
    w100 = "(" + "|".join(words(100, 1)) + ")"
    w1000 = "(" + "|".join(words(1000, 2)) + ")"
    count = "{ n++ } END { print n }"

    if "log" in groups:
        jobs = [
            ("/GET .*api.*items/", "/GET .*api.*items/ " + count, []),
            ("/[0-9]+ms/", "/[0-9]+ms/ " + count, []),
            ("100-word alternation", "/" + w100 + "/ " + count, []),
            ("1000-word alternation", "/" + w1000 + "/ " + count, []),
            ("/[Ee]rror|[Ww]arn/", "/[Ee]rror|[Ww]arn/ " + count, []),
            ("/^GET /", "/^GET / " + count, []),
            ('gsub(/[0-9]+/, "#")', '{ gsub(/[0-9]+/, "#"); print }', []),
            ('sub(/[a-z]+/, "<&>")', '{ sub(/[a-z]+/, "<&>"); print }', []),
            ("match() RSTART/RLENGTH", "match($0, /[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+/) "
             "{ s += length(substr($0, RSTART, RLENGTH)) } END { print s }", []),
            ("split on a regex", "{ n += split($0, a, /[\\/.]+/) } END { print n }", []),
            ("regex FS", "{ n += NF } END { print n }", ["-F", "[ /]+"]),
            ("regex RS", "{ n++ } END { print n }", ["-v", "RS=[aeo]\n"]),
        ]
        print("| job | before | after | speed-up |")
        print("|---|---|---|---|")
        for label, program, extra in jobs:
            r = measure([("before", [before] + extra + [program, log], None),
                         ("after", [after] + extra + [program, log], None)], runs, 120)
            ratio = r["before"] / r["after"] if r["before"] and r["after"] else None
            print(f"| {label} | {show(r['before'], 120)} | {show(r['after'], 120)} | "
                  f"{'' if ratio is None else f'{ratio:.2f}x'} |", flush=True)

    if "grep" in groups:
        print()
        print("| pattern-only program | grep -c | kesh after | kesh before |")
        print("|---|---|---|---|")
        for label, expression in [("GET .*api.*items", "GET .*api.*items"),
                                  ("[0-9]+ms", "[0-9]+ms"),
                                  ("100-word alternation", w100),
                                  ("[Ee]rror|[Ww]arn", "[Ee]rror|[Ww]arn"),
                                  ("^GET ", "^GET ")]:
            program = "/" + expression + "/ " + count
            r = measure([("grep", ["grep", "-c", "-E", expression, log], None),
                         ("after", [after, program, log], None),
                         ("before", [before, program, log], None)], runs, 120)
            print(f"| {label} | {show(r['grep'], 120)} | {show(r['after'], 120)} | "
                  f"{show(r['before'], 120)} |", flush=True)

    if "dense" in groups:
        # Expressions that nearly any byte can begin, as pattern-only programs over
        # the log, and two over 10 MB of random "a"/"b" lines where every state loops
        # back to itself or skips ahead.
        ab = os.path.join(scratch, "ab.txt")
        rng = random.Random(5)
        with open(ab, "w") as f:
            for _ in range(100_000):
                f.write("".join(rng.choice("ab") for _ in range(100)) + "\n")
        print()
        print("| dense-lead pattern-only program | input | before | after | speed-up |")
        print("|---|---|---|---|---|")
        for expression, path, name in [(w100, log, "log"), (".x", log, "log"),
                                       ("[a-z]q", log, "log"), ("[^ ]+api", log, "log"),
                                       ("[a-z][0-9]", log, "log"),
                                       ("[A-Za-z]+[0-9]+x", log, "log"),
                                       ("(.*a.*b){6}c", ab, "a/b lines"),
                                       ("[^x]a.{10}b", ab, "a/b lines")]:
            program = "/" + expression + "/ " + count
            r = measure([("before", [before, program, path], None),
                         ("after", [after, program, path], None)], runs, 120)
            label = "100-word alternation" if expression == w100 else f"`/{expression}/`"
            ratio = r["before"] / r["after"] if r["before"] and r["after"] else None
            print(f"| {label} | {name} | {show(r['before'], 120)} | {show(r['after'], 120)} | "
                  f"{'' if ratio is None else f'{ratio:.2f}x'} |", flush=True)

    if "blowup" in groups:
        print()
        print("| expression | subject | before | after |")
        print("|---|---|---|---|")
        for expression, byte in [("(a|aa)*c", "a"), ("(a*)*b", "a"), ("(x+x+)+y", "x"),
                                 ("(a|b)*c", "a")]:
            for size, name in [(40, "40 B"), (100_000, "100 KB"), (10_000_000, "10 MB")]:
                path = os.path.join(scratch, f"subject{size}")
                with open(path, "w") as f:
                    f.write(byte * size + "\n")
                program = "{ n += ($0 ~ re) + match($0, re) } END { print n }"
                r = measure([("before", [before, "-v", "re=" + expression, program, path], None),
                             ("after", [after, "-v", "re=" + expression, program, path], None)],
                            runs, 10)
                print(f"| `{expression}` | {name} | {show(r['before'], 10)} | "
                      f"{show(r['after'], 10)} |", flush=True)

    if "dynamic" in groups:
        print()
        print("| distinct dynamic expressions | binary | time | peak memory |")
        print("|---|---|---|---|")
        for lines in (20_000, 200_000, 1_000_000):
            path = os.path.join(scratch, f"distinct{lines}")
            with open(path, "w") as f:
                for i in range(lines):
                    f.write(f"k{i}[xy]+\n")  # not a plain string: the automata are built
            for label, binary in (("before", before), ("after", after)):
                if label == "before" and lines > 20_000:
                    continue  # quadratic: 200,000 take minutes
                argv = ["/usr/bin/time", "-f", "%e %M", binary, "$0 ~ $1 { n++ } END { print n }",
                        path]
                samples = []
                for _ in range(runs):
                    done = subprocess.run(argv, capture_output=True, text=True, timeout=600)
                    secs, kb = done.stderr.strip().splitlines()[-1].split()
                    samples.append((float(secs), int(kb)))
                t = statistics.median(s[0] for s in samples)
                m = statistics.median(s[1] for s in samples)
                print(f"| {lines:,} | {label} | {show(t, 600)} | {m / 1024:.1f} MB |", flush=True)


if __name__ == "__main__":
    main()
