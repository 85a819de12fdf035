#!/bin/sh
# Compile time of the front end: a generated program of 10,000 lines using
# about 100 distinct names, compiled and listed with -W dump to a file.
# Prints the best wall time of several runs.
#
# Usage: bench/compile.sh [path/to/kesh] [runs]
set -e
kesh=${1:-build/rel/kesh}
runs=${2:-7}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM

python3 - "$dir/program.awk" <<'PY'
import random, sys
rng = random.Random(7)
names = ["v%d" % i for i in range(70)]
arrays = ["A%d" % i for i in range(15)]
functions = ["f%d" % i for i in range(10)]
lines = []
for i, f in enumerate(functions):
    lines += ["function %s(a, b, c) {" % f,
              "    c = a + b * %d" % i,
              "    if (c > %d) return c - a" % (i * 3),
              "    return length(b) + c",
              "}"]
def expr():
    v, w = rng.choice(names), rng.choice(names)
    return rng.choice([
        "%s + %s * %d" % (v, w, rng.randrange(100)),
        "%s \" \" %s" % (v, w),
        "%s(%s, %s)" % (rng.choice(functions), v, w),
        "substr(%s, %d, 3)" % (v, rng.randrange(1, 9)),
        "%s[%s]" % (rng.choice(arrays), v),
        "(%s ~ /a[bc]+d/) || %s" % (v, w),
        "$%d" % rng.randrange(1, 9),
    ])
def statement():
    v = rng.choice(names)
    return rng.choice([
        "%s = %s" % (v, expr()),
        "%s[%s] += %s" % (rng.choice(arrays), v, expr()),
        "if (%s > %s) %s++; else %s--" % (v, expr(), v, v),
        "while (%s < %d) %s += 2" % (v, rng.randrange(50), v),
        "for (i = 0; i < %d; i++) %s = %s" % (rng.randrange(9), v, expr()),
        "for (k in %s) delete %s[k]" % (rng.choice(arrays), rng.choice(arrays)),
        "print %s, %s > \"/dev/null\"" % (v, expr()),
        "printf \"%%s %%d\\n\", %s, %s" % (v, expr()),
        "n = split(%s, %s, \",\")" % (v, rng.choice(arrays)),
        "gsub(/x+/, \"y\", %s)" % v,
    ])
while len(lines) < 10000 - 12:
    lines.append(rng.choice(["BEGIN {", "{", "$1 == \"%s\" {" % rng.choice(names), "END {"]))
    for _ in range(10):
        lines.append("    " + statement())
    lines.append("}")
lines += ["# end"] * (10000 - len(lines))
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
PY

lines=$(wc -l < "$dir/program.awk")
best=
i=0
while [ "$i" -lt "$runs" ]; do
    start=$(date +%s%N)
    "$kesh" -W dump -f "$dir/program.awk" > "$dir/listing.txt"
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    i=$((i + 1))
done
echo "compile+dump of $lines lines: best of $runs runs $((best / 1000)).$(printf '%03d' $((best % 1000))) ms, listing $(wc -l < "$dir/listing.txt") lines"
