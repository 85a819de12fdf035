#!/usr/bin/env python3
"""Output that cannot be written is never lost silently: standard output on a
full device ends with "write failure" and status 2, whether the failure shows
while printing or only at the final flush, and the message is written once.

Usage: engine_write_failure.py KESH
"""
import os
import subprocess
import sys

FULL = "kesh: write failure (No space left on device)\n"


def run(kesh, program, stdout):
    env = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    return subprocess.run([kesh, program], stdout=stdout, stderr=subprocess.PIPE,
                          env=env, timeout=20)


def main():
    kesh = sys.argv[1]
    failures = []
    cases = [
        # (program, expected status, expected standard error)
        ('BEGIN { print "x" }', 2, FULL),
        ('BEGIN { printf "%s", "x" }', 2, FULL),
        ('BEGIN { for (i = 0; i < 100000; i++) print "0123456789" }', 2, FULL),
        ('BEGIN { print "x" > "/dev/stdout" }', 2, FULL),
        ('BEGIN { print "x"; fflush(); print "y" }', 2, FULL),
    ]
    with open("/dev/full", "wb") as full:
        for program, status, stderr in cases:
            r = run(kesh, program, full)
            if r.returncode != status or r.stderr.decode() != stderr:
                failures.append(f"{program!r}: status {r.returncode}, stderr {r.stderr!r}")

    # Writing after the program closed standard output is a failure too.
    r = run(kesh, 'BEGIN { print "a"; close("/dev/stdout"); print "b" }', subprocess.PIPE)
    if (r.returncode != 2 or r.stdout != b"a\n"
            or r.stderr != b"kesh: write failure (Bad file descriptor)\n"):
        failures.append(f"print after close: {r.returncode} {r.stdout!r} {r.stderr!r}")

    # A normal run to a pipe loses nothing and ends with 0.
    r = run(kesh, 'BEGIN { for (i = 0; i < 20000; i++) print i }', subprocess.PIPE)
    lines = r.stdout.decode().split("\n")
    if r.returncode != 0 or len(lines) != 20001 or lines[-2] != "19999":
        failures.append(f"pipe run: {r.returncode} {len(lines)}")

    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
