#!/usr/bin/env bash
# Times the string and substitution builtins over the generated 50 MB log.
#
# Usage: bench/builtins.sh [KESH] [RUNS]
#   KESH  the binary to time (default build/rel/kesh)
#   RUNS  runs per job; the best is reported (default 3)
# The log is made once by bench/gen_log.py (fixed seed) in $KESH_BENCH_DIR
# (default /tmp/kesh-bench), shared with bench/records.sh. Every job
# writes its output to a regular file, as real use does. Two jobs also time a
# reference tool doing the same work (sed, cut) for scale.
set -euo pipefail
cd "$(dirname "$0")/.."
kesh=${1:-build/rel/kesh}
runs=${2:-3}
data=${KESH_BENCH_DIR:-/tmp/kesh-bench}
log=$data/log50.txt
out=$data/builtins.out
mkdir -p "$data"
[ -s "$log" ] || python3 bench/gen_log.py "$log" 50

# Best wall-clock seconds of $runs runs of the command "$@" (output to $out).
best() {
    local best_time="" t
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s.%N)
        "$@" >"$out"
        end=$(date +%s.%N)
        t=$(python3 -c "print(f'{$end - $start:.3f}')")
        if [ -z "$best_time" ] || python3 -c "import sys; sys.exit(not $t < $best_time)"; then
            best_time=$t
        fi
    done
    echo "$best_time"
}

jobs=(
    '{ gsub(/[0-9]+/, "#"); print }'
    '{ sub(/[a-z]+\//, "<&>"); print }'
    '{ n += split($4, a, ".") } END { print n }'
    '{ print substr($0, 12, 8) }'
    '{ n += index($0, "papa") } END { print n }'
    '{ print toupper($8) }'
)
printf '%-48s %8s\n' "kesh job" "seconds"
for job in "${jobs[@]}"; do
    printf '%-48s %8s\n' "$job" "$(best "$kesh" "$job" "$log")"
done
printf '%-48s %8s\n' "sed -E 's/[0-9]+/#/g'" "$(best sed -E 's/[0-9]+/#/g' "$log")"
printf '%-48s %8s\n' "cut -c12-19" "$(best cut -c12-19 "$log")"
