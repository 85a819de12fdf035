#!/usr/bin/env bash
# Runs the kesh benchmark jobs and prints the best wall-clock time of each.
#
# Usage: bench/run.sh [KESH] [RUNS]
#   KESH  the binary to measure (default: build/rel/kesh, built if missing)
#   RUNS  runs per job, the best one counts (default: 3)
#
# Output of every job goes to a regular file in a scratch directory: tools
# behave differently when they write to /dev/null or a pipe.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
kesh=${1:-$root/build/rel/kesh}
runs=${2:-3}

if [ ! -x "$kesh" ]; then
    cmake -S "$root" -B "$root/build/rel" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build/rel" -j4 >/dev/null
fi
kesh=$(cd "$(dirname "$kesh")" && pwd)/$(basename "$kesh")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# best_time COMMAND...: the best of $runs wall-clock times in seconds.
best_time() {
    local best="" start end t
    for _ in $(seq "$runs"); do
        start=$(date +%s.%N)
        "$@" >"$scratch/out" 2>"$scratch/err" || { cat "$scratch/err" >&2; return 1; }
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
    done
    printf '%.3f' "$best"
}

# job NAME COMMAND...: one line of the report.
job() {
    local name=$1
    shift
    printf '%-34s %8s s\n' "$name" "$(best_time "$@")"
}

echo "kesh: $kesh"
echo "runs per job: $runs (best counts)"

# Engine: the interpreter loop, calls, arrays, sprintf and printf.
e=$here/engine
"$kesh" -f "$e/gen_lines.awk" >"$scratch/lines.txt"
job "arithmetic loop, 10M iterations" "$kesh" -f "$e/arith_loop.awk"
job "recursive fib(27)" "$kesh" -f "$e/fib.awk"
job "1M-element array fill and sum" "$kesh" -f "$e/array_sum.awk"
job "30,000 sprintf appends" "$kesh" -f "$e/sprintf_append.awk"
job "printf of 4 fields, 400,000 lines" "$kesh" -f "$e/printf_fields.awk" "$scratch/lines.txt"
