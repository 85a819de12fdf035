#!/usr/bin/env python3
"""The README's GNU parallel recipes, run on this machine, give what one kesh
process gives over the same input.

Each recipe is run through /bin/sh in a scratch directory holding
access.log (400,000 lines: "host<N> <bytes> <path>") and three per-day files
day1.log .. day3.log, with kesh first on PATH. The parallel command line must
appear verbatim in README.md, so the documentation shows what is tested. The
mappers must really have run on several blocks.

Usage: parallel_recipes.py KESH      (exit status 0 = pass)
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

# (name, parallel command, single-process command, command that shows the mappers' output)
RECIPES = [
    ("sum over blocks with a reduce step",
     "parallel --pipe --will-cite -q kesh '{ s += $2 } END { print s }' < access.log"
     " | kesh '{ t += $1 } END { print t }'",
     "kesh '{ s += $2 } END { print s }' access.log",
     "parallel --pipe --will-cite -q kesh '{ s += $2 } END { print s }' < access.log"),
    ("group-by count with a kesh reducer",
     "parallel --pipe --will-cite -q kesh '{ n[$1]++ } END { for (k in n) print k, n[k] }' < access.log"
     " | kesh '{ n[$1] += $2 } END { for (k in n) print k, n[k] }' | sort",
     "kesh '{ n[$1]++ } END { for (k in n) print k, n[k] }' access.log | sort",
     "parallel --pipe --will-cite -q kesh '{ n[$1]++ } END { for (k in n) print k, n[k] }' < access.log"),
    ("per-file processing",
     "parallel --will-cite -k -q kesh '$3 ~ /^\\/api/ { print FILENAME, FNR, $1 }' ::: day*.log",
     "kesh '$3 ~ /^\\/api/ { print FILENAME, FNR, $1 }' day*.log",
     None),
]


def write_inputs(directory):
    roots = ["/api/users", "/static/app.js", "/img/logo.png", "/api/orders", "/docs/index"]
    with open(os.path.join(directory, "access.log"), "w") as f:
        f.write("".join(f"host{i * 7 % 23} {(i * 37) % 100003} {roots[i % 5]}/{i % 97}\n"
                        for i in range(400_000)))
    for day in (1, 2, 3):
        with open(os.path.join(directory, f"day{day}.log"), "w") as f:
            f.write("".join(f"host{(i + day) % 5} {i} {roots[(i * day) % 5]}\n"
                            for i in range(2000 * day)))


def main():
    kesh = os.path.abspath(sys.argv[1])
    if not shutil.which("parallel"):
        print("FAIL: GNU parallel is not installed (apt-get install -y parallel)")
        return 1
    with open(os.path.join(ROOT, "README.md")) as f:
        readme = f.read()
    failures = []
    failed = 0
    with tempfile.TemporaryDirectory(prefix="kesh-parallel-") as scratch:
        bin_dir = os.path.join(scratch, "bin")
        os.mkdir(bin_dir)
        os.symlink(kesh, os.path.join(bin_dir, "kesh"))
        work = os.path.join(scratch, "work")
        os.mkdir(work)
        write_inputs(work)
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], HOME=scratch, LC_ALL="C")

        def sh(command):
            return subprocess.run(["/bin/sh", "-c", command], cwd=work, env=env,
                                  capture_output=True, text=True, timeout=300)

        for name, recipe, single, mappers in RECIPES:
            before = len(failures)
            if recipe not in readme:
                failures.append(f"{name}: README.md does not show the command\n    {recipe}")
            got, want = sh(recipe), sh(single)
            if got.returncode != 0 or want.returncode != 0 or got.stderr or want.stderr:
                failures.append(f"{name}: status {got.returncode}/{want.returncode}, "
                                f"stderr {got.stderr!r} / {want.stderr!r}")
            elif got.stdout != want.stdout or not want.stdout:
                failures.append(f"{name}: parallel gave\n{got.stdout[:500]}\nsingle run gave\n{want.stdout[:500]}")
            if mappers:
                partial = sh(mappers).stdout
                blocks = partial.count("\n") if name.startswith("sum") else partial.count("host0 ")
                if blocks < 2:
                    failures.append(f"{name}: the input was not split into blocks ({partial[:200]!r})")
            failed += len(failures) > before
    for f in failures:
        print("FAIL:", f)
    print(f"{len(RECIPES) - failed} passed, {failed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
