#!/usr/bin/env python3
"""Replay the committed fuzz corpora and every saved finding through kesh.

Each input runs the way its fuzz target ran it (tests/fuzz/targets.py), in a
scratch directory with standard input from /dev/null. An input passes when
kesh ends by itself within the time limit, with status 0 or 2, and without a
sanitizer report. Nothing is explored here: the run is deterministic.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FUZZ = os.path.join(HERE, "..", "fuzz")
sys.path.insert(0, FUZZ)
import targets  # noqa: E402

SANITIZER_MARKS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:")


def inputs(target):
    for sub in ("corpus", "findings"):
        d = os.path.join(FUZZ, sub, target)
        if os.path.isdir(d):
            for name in sorted(os.listdir(d)):
                yield os.path.join(d, name)


def main():
    kesh = os.path.abspath(sys.argv[1])
    passed = failed = 0
    for target in targets.TARGETS:
        for path in inputs(target):
            with tempfile.TemporaryDirectory(prefix="kesh-fuzz-") as scratch:
                argv = targets.argv(target, kesh, os.path.abspath(path))
                try:
                    proc = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                                          cwd=scratch, timeout=20)
                except subprocess.TimeoutExpired:
                    print(f"FAIL {target}/{os.path.basename(path)}: hung")
                    failed += 1
                    continue
            problem = None
            if proc.returncode not in (0, 2):
                problem = f"status {proc.returncode}"
            elif any(m in proc.stderr for m in SANITIZER_MARKS):
                problem = "sanitizer report"
            if problem:
                failed += 1
                print(f"FAIL {target}/{os.path.relpath(path, FUZZ)}: {problem}")
                print(proc.stderr.decode("utf-8", "replace")[:3000])
            else:
                passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
