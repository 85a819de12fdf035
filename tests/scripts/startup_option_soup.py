#!/usr/bin/env python3
"""Random command lines made of option pieces (letters, -W lists with and
without values, long options, abbreviations, stray commas and equals signs)
never crash kesh: every run ends with status 0 or 2 and writes nothing but
kesh's own messages on standard error (no sanitizer report, no internal
error). The pieces are drawn with a fixed seed, so a failure repeats."""
import os
import random
import subprocess
import sys
import tempfile

WORDS = ["version", "binmode", "dump", "exec", "help", "interactive", "posix", "random",
         "re-interval", "sprintf", "traditional", "usage", "lint", "lint-old",
         "non-decimal-data", "compat", "posix_space", "v", "s", "r", "li", "", "x"]
VALUES = ["", "=", "==", "=1", "=0x10", "=010", "=12abc", "=99999999999999999999", "=-5",
          "=20000", "=prog.awk", ",", ",,"]
LETTERS = ["-f", "-F", "-v", "-W", "-r", "-x", "--", "-", "-rq", "-Fx", "-vx=1", "-v1x=2",
           "-fprog.awk"]
OPERANDS = ["prog.awk", "BEGIN { }", "x=1", "20000", "a", "-", "\\t"]


def piece(rng):
    kind = rng.randrange(4)
    if kind == 0:
        return [rng.choice(LETTERS)]
    if kind == 1:
        items = [rng.choice(WORDS) + rng.choice(VALUES) for _ in range(rng.randrange(1, 4))]
        joined = ",".join(items)
        return ["-W" + joined] if rng.randrange(2) else ["-W", joined]
    if kind == 2:
        return ["--" + rng.choice(WORDS) + rng.choice(VALUES)]
    return [rng.choice(OPERANDS)]


def main():
    kesh = os.path.abspath(sys.argv[1])
    rng = random.Random(20261222)
    failures = []
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "prog.awk"), "w") as f:
            f.write("BEGIN { }\n")
        for run in range(300):
            args = []
            for _ in range(rng.randrange(1, 6)):
                args += piece(rng)
            env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
            if rng.randrange(4) == 0:
                env["KESH_LONG_OPTIONS"] = rng.choice(["a", "w", "e", "i", ""])
            for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
                if name in os.environ:
                    env[name] = os.environ[name]
            try:
                p = subprocess.run([kesh] + args, capture_output=True, cwd=d, env=env,
                                   stdin=subprocess.DEVNULL, timeout=20)
            except subprocess.TimeoutExpired:
                failures.append((args, "timed out"))
                continue
            err = p.stderr.decode("utf-8", "replace")
            bad_lines = [l for l in err.splitlines()
                         if l and not l.startswith("kesh: ") and not l.startswith("\t")
                         and not l.startswith("Usage:") and not l.startswith("    ")
                         and l not in ("Program:", "Options:")]
            if p.returncode not in (0, 2) or "bozo" in err or "Sanitizer" in err or bad_lines:
                failures.append((args, f"status {p.returncode}: {err[:800]}"))
    for args, why in failures[:10]:
        print("FAIL", args, why)
    print(f"{300 - len(failures)} of 300 command lines ended cleanly")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
