#!/usr/bin/env bash
# Line coverage of the code a fuzz target aims at, over a set of its inputs.
#   tests/fuzz/coverage.sh TARGET [DIR...]
# TARGET is regex, program, format or records; the DIRs (by default the
# committed corpus and findings of TARGET) hold the inputs, replayed the way
# the target runs them through a gcc --coverage build in build/cov. Prints
# the lines executed per file of the aimed-at code and in total.
set -euo pipefail
cd "$(dirname "$0")/../.."
target=$1
shift
here=tests/fuzz
case $target in
  regex) aims="src/regex/" ;;
  program) aims="src/frontend/" ;;
  format) aims="src/io/print.cpp" ;;
  records) aims="src/records/ src/io/input" ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
[ $# -gt 0 ] || set -- "$here/corpus/$target" "$here/findings/$target"

cmake -S . -B build/cov -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
      -DCMAKE_CXX_FLAGS=--coverage -DCMAKE_EXE_LINKER_FLAGS=--coverage -DKESH_TESTS=ON >/dev/null
flock build/cov/.lock cmake --build build/cov -j 4 --target kesh regex_replay >/dev/null
# Each target's figures come from its own runs only.
exec 9>build/cov/.lock
flock 9
find build/cov -name '*.gcda' -delete

python3 - "$target" "$aims" "$@" <<'EOF'
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, "tests/fuzz")
import targets  # noqa: E402

target, aims, dirs = sys.argv[1], sys.argv[2].split(), sys.argv[3:]
inputs = [os.path.abspath(os.path.join(d, n)) for d in dirs if os.path.isdir(d)
          for n in sorted(os.listdir(d)) if os.path.isfile(os.path.join(d, n))]
if target == "regex":
    # The replay program takes many inputs per run; the command line is kept short.
    for i in range(0, len(inputs), 500):
        subprocess.run(["build/cov/tests/fuzz/regex_replay"] + inputs[i:i + 500],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
else:
    kesh = os.path.abspath("build/cov/kesh")
    for path in inputs:
        with tempfile.TemporaryDirectory(prefix="kesh-cov-") as scratch:
            try:
                subprocess.run(targets.argv(target, kesh, path), cwd=scratch, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
            except subprocess.TimeoutExpired:
                pass

# Lines are merged over every object: a header's lines count once.
lines = {}
objects = [os.path.join(root, n) for root, _, names in os.walk("build/cov/CMakeFiles/keshlib.dir")
           for n in names if n.endswith(".gcno")]
for gcno in objects:
    out = subprocess.run(["gcov", "--json-format", "--stdout", gcno], capture_output=True, cwd=".").stdout
    for doc in out.decode().splitlines():
        if not doc.strip():
            continue
        for f in json.loads(doc)["files"]:
            name = os.path.relpath(f["file"]) if os.path.isabs(f["file"]) else f["file"]
            if not any(name.startswith(a) for a in aims):
                continue
            seen = lines.setdefault(name, {})
            for line in f["lines"]:
                seen[line["line_number"]] = seen.get(line["line_number"], 0) + line["count"]
total = hit = 0
print(f"{target}: {len(inputs)} inputs")
for name in sorted(lines):
    n, h = len(lines[name]), sum(1 for c in lines[name].values() if c)
    total, hit = total + n, hit + h
    print(f"  {name:32} {100.0 * h / max(n, 1):6.1f}% of {n} lines")
print(f"  {'total':32} {100.0 * hit / max(total, 1):6.1f}% of {total} lines")
EOF
