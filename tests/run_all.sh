#!/usr/bin/env bash
# Builds kesh and runs every test in each configuration: a Release build with
# g++, the sanitizer build (address and undefined behaviour) with g++, and a
# Release build with clang++. Stops at the first failure.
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
        -DKESH_SANITIZE="$sanitize" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  ctest --test-dir "build/$name" -j "$jobs" --output-on-failure
done
