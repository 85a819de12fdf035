#!/usr/bin/env bash
# Explores one fuzz target for a given time and prints its coverage.
#   tests/fuzz/afl.sh program|format|records SECONDS   AFL++ on the kesh binary
#   tests/fuzz/afl.sh regex SECONDS                    libFuzzer, in process
# New crashes and hangs are copied to tests/fuzz/findings/<target>/ so that
# the replay test keeps them once they are fixed.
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
  cmake --build build/libfuzzer -j "$(nproc)" --target regex_fuzz
  mkdir -p "$out/corpus"
  build/libfuzzer/tests/fuzz/regex_fuzz -max_total_time="$seconds" -timeout=10 -max_len=160 \
      -artifact_prefix="$here/findings/$target/" "$out/corpus" "$here/corpus/regex" 2>&1 |
      tee "$out/log" | grep -E '^#[0-9]+.*(INITED|DONE|REDUCE|NEW)' | tail -3
  grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$out/log" | tail -1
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
# A second run of a target resumes its queue, so the time adds up.
(cd "$scratch" && AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 \
    AFL_AUTORESUME=1 AFL_NO_AFFINITY=1 ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:symbolize=0 \
    afl-fuzz -V "$seconds" -t 2000 -m none -i "$OLDPWD/$here/corpus/$target" -o "$OLDPWD/$out" \
    -- "${cmd[@]}" </dev/null >"$OLDPWD/$out/log" 2>&1) || true
rm -rf "$scratch"
stats=$out/default/fuzzer_stats
grep -E '^(run_time|execs_done|execs_per_sec|corpus_count|edges_found|total_edges|bitmap_cvg|saved_crashes|saved_hangs)' "$stats"
for kind in crashes hangs; do
  for f in "$out"/default/$kind/id*; do
    [ -e "$f" ] && cp "$f" "$here/findings/$target/$kind-$(basename "$f" | cut -d, -f1 | tr : -)"
  done
done
# Line coverage of the code this target aims at, over the queue it built.
"$here/coverage.sh" "$target" "$out/default/queue"
