#!/usr/bin/env bash
# Builds kesh and runs every test in each configuration: a Release build with
# g++, the sanitizer build (address and undefined behaviour) with g++, and a
# Release build with clang++, then clang-tidy once over src/ with the clang
# build's compile commands (when clang-tidy is installed). Stops at the first
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# The whole tree stays formatted by .clang-format.
echo "== formatting (clang-format)"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
configs=(
  "release g++ OFF"
  "sanitize g++ ON"
  "clang clang++ OFF"
)
for cfg in "${configs[@]}"; do
  read -r name cxx sanitize <<<"$cfg"
  echo "== configuration $name ($cxx, sanitizers $sanitize)"
  cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
        -DKESH_SANITIZE="$sanitize" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  cmake --build "build/$name" -j "$jobs"
  ctest --test-dir "build/$name" -j "$jobs" --output-on-failure
done
# The checks of .clang-tidy (bugprone-*, performance-*) over every source file
# under src/, once, in parallel.
if command -v run-clang-tidy >/dev/null; then
  echo "== static analysis (clang-tidy)"
  run-clang-tidy -p build/clang -quiet -j "$jobs" "$PWD/src/" >build/clang-tidy.log 2>&1 ||
    { sed 's/\x1b\[[0-9;]*m//g' build/clang-tidy.log | grep -A3 -E 'error:|warning:'; exit 1; }
  echo "clang-tidy: no findings"
else
  echo "== static analysis skipped: clang-tidy is not installed"
fi
