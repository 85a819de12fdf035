#!/usr/bin/env bash
# Record-input benchmarks over a generated 50 MB log: each kesh job is timed in the same
# run as a reference tool doing the same work, both writing to a regular file.
# Usage: bench/records.sh [path/to/kesh] [runs]   (defaults: build/rel/kesh, 3)
# The log is made once by bench/gen_log.py (fixed seed) in $KESH_BENCH_DIR (default
# /tmp/kesh-bench). Each figure is the best of the runs; the ratio is kesh / tool.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kesh=${1:-$here/../build/rel/kesh}
runs=${2:-3}
dir=${KESH_BENCH_DIR:-/tmp/kesh-bench}
mkdir -p "$dir"
log=$dir/log50.txt
[ -s "$log" ] || python3 "$here/gen_log.py" "$log" 50
out=$dir/out.txt

# best_time CMD...: the shortest wall time of $runs runs, in seconds; the command reads
# the log on standard input and writes $out.
best_time() {
    local best= t0 t1 t
    for _ in $(seq "$runs"); do
        t0=$(date +%s.%N)
        "$@" <"$log" >"$out"
        t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}

# job NAME TARGET -- KESH-ARGS... -- TOOL-COMMAND...
job() {
    local name=$1 target=$2
    shift 2
    [ "$1" = "--" ] && shift
    local kargs=()
    while [ "$1" != "--" ]; do kargs+=("$1"); shift; done
    shift
    local tk tt ratio
    tk=$(best_time "$kesh" "${kargs[@]}")
    local kesh_out; kesh_out=$(md5sum <"$out")
    tt=$(best_time "$@")
    local tool_out; tool_out=$(md5sum <"$out")
    ratio=$(echo "scale=2; $tk / $tt" | bc)
    local same=same
    [ "$kesh_out" = "$tool_out" ] || same=DIFFERENT
    printf '%-40s kesh %6.3fs  %-10s %6.3fs  ratio %5s  (target %s; output %s)\n' \
        "$name" "$tk" "$1" "$tt" "$ratio" "$target" "$same"
}

echo "log: $log ($(wc -c <"$log") bytes, $(wc -l <"$log") lines), best of $runs"
job '{ print $2 }' '< 0.7' -- '{ print $2 }' -- cut -d' ' -f2
job 'END { print NR }' '< 3' -- 'END { print NR }' -- wc -l
job '{ print }' '< 8' -- '{ print }' -- cat
job '/GET .*api/ { n++ } END { print n }' 'none' -- '/GET .*api/ { n++ } END { print n }' -- grep -c 'GET .*api'
