#!/usr/bin/env bash
# Builds the project and runs every test: the unit tests, the program tests
# and a short run of each fuzz target.
#   scripts/test.sh              release build in build/, then the fuzz smoke
#   scripts/test.sh --sanitize   the same suite built with ASan and UBSan
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

if [ "${1:-}" = "--sanitize" ]; then
  build=${DG_BUILD:-build-sanitize}
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDG_SANITIZE=ON
  cmake --build "$build" -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$build" --output-on-failure -j"$jobs" --label-exclude fuzz
  exit 0
fi

build=${DG_BUILD:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

# The fuzz targets need clang's libFuzzer.
fuzz=${DG_FUZZ_BUILD:-build-fuzz}
CXX=clang++ cmake -S . -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDG_FUZZ=ON
cmake --build "$fuzz" -j"$jobs" --target fuzz_targets
ctest --test-dir "$fuzz" --output-on-failure -j"$jobs" --label-regex fuzz
