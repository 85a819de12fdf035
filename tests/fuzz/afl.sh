#!/usr/bin/env bash
# Explores one fuzz target for a given time and prints its coverage.
#   tests/fuzz/afl.sh program|format|records SECONDS   AFL++ on the kesh binary
#   tests/fuzz/afl.sh regex SECONDS                    libFuzzer, in process
# New crashes are copied to tests/fuzz/findings/<target>/, which the replay
# tests run in every test build; hangs and timeouts are listed for judging.
# A second run of a target resumes its queue, so the time adds up.
set -euo pipefail
cd "$(dirname "$0")/../.."
target=$1
seconds=${2:-600}
here=tests/fuzz
out=build/fuzz-out/$target
mkdir -p "$out" "$here/findings/$target"

if [ "$target" = regex ]; then
  cmake -S . -B build/libfuzzer -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESH_FUZZ=ON -DKESH_TESTS=OFF >/dev/null
  cmake --build build/libfuzzer -j 4 --target regex_fuzz
  mkdir -p "$out/corpus" "$out/artifacts"
  # Fork mode goes on past a timeout: the backtracking matcher takes
  # exponential time on ambiguous expressions such as (a|aa)*c by design, so
  # timeouts are judged afterwards; crashes and leaks go to findings/ at once.
  build/libfuzzer/tests/fuzz/regex_fuzz -fork=1 -ignore_timeouts=1 -max_total_time="$seconds" -timeout=10 \
      -max_len=160 -print_final_stats=1 -artifact_prefix="$out/artifacts/" "$out/corpus" "$here/corpus/regex" \
      >"$out/log" 2>&1 || true
  grep -E '^#[0-9]+' "$out/log" | tail -1
  for f in "$out"/artifacts/*; do
    case $(basename "$f") in
      timeout-*|slow-unit-*) echo "timeout to judge: $f" ;;
      *) cp "$f" "$here/findings/$target/" ;;
    esac
  done
  "$here/coverage.sh" regex "$out/corpus" "$here/corpus/regex" "$here/findings/regex"
  exit 0
fi

if ! command -v afl-fuzz >/dev/null; then
  apt-get install -y afl++ >/dev/null || { apt-get update >/dev/null && apt-get install -y afl++ >/dev/null; }
fi
# The address and undefined-behaviour sanitizers turn silent memory faults
# into crashes. Leaks are left to the replay test: it runs every saved input
# through the sanitizer build with LeakSanitizer on.
cmake -S . -B build/afl -DCMAKE_CXX_COMPILER=afl-clang-fast++ -DCMAKE_C_COMPILER=afl-clang-fast \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESH_SANITIZE=ON -DKESH_TESTS=OFF >/dev/null
# Runs for several targets may start together: one build at a time.
flock build/afl/.lock cmake --build build/afl -j 4 --target kesh >/dev/null
mapfile -d '' cmd < <(python3 "$here/targets.py" argv "$target" "$PWD/build/afl/kesh" @@)
scratch=$(mktemp -d)
(cd "$scratch" && AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 \
    AFL_AUTORESUME=1 AFL_NO_AFFINITY=1 ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:symbolize=0 \
    afl-fuzz -V "$seconds" -t 2000 -m none -i "$OLDPWD/$here/corpus/$target" -o "$OLDPWD/$out" \
    -- "${cmd[@]}" </dev/null >"$OLDPWD/$out/log" 2>&1) || true
rm -rf "$scratch"
stats=$out/default/fuzzer_stats
grep -E '^(run_time|execs_done|execs_per_sec|corpus_count|edges_found|total_edges|bitmap_cvg|saved_crashes|saved_hangs)' "$stats"
# A crash is always a finding. A hang is one only when the program target
# hangs or the work is not what the input asks for (a width of 2^31 writes
# 2 GB; a regular-expression RS over a long record may backtrack by design):
# hangs are listed for judging, and join findings/ by hand once fixed.
for f in "$out"/default/crashes/id*; do
  [ -e "$f" ] && cp "$f" "$here/findings/$target/crash-$(basename "$f" | cut -d, -f1 | tr : -)"
done
ls "$out"/default/hangs/id* 2>/dev/null | sed 's/^/hang to judge: /' || true
# Line coverage of the code this target aims at, over the queue it built.
"$here/coverage.sh" "$target" "$out/default/queue"
