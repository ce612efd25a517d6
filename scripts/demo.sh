#!/usr/bin/env bash
# Builds both programs, makes a sample digit table of 1,000,000 digits in
# demo/, converts it with Dgpack and searches it with Dgfinder.
#   scripts/demo.sh [query]      (default query: 999999)
set -euo pipefail
cd "$(dirname "$0")/.."
query=${1:-999999}
scripts/install-deps.sh --build

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
echo "Building Dgpack and Dgfinder in build/ ..."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target Dgpack Dgfinder dgtable dgsample >/dev/null

mkdir -p demo
cd demo
echo "Making demo/digits.txt, a sample table of 1,000,000 random digits ..."
../build/bin/dgsample 1000000 -o digits.txt
echo
../build/bin/Dgpack </dev/null
echo
# A scan takes one byte of a standard input that is not a terminal per position.
if [ -t 0 ]; then
  ../build/bin/Dgfinder "$query"
else
  ../build/bin/Dgfinder "$query" </dev/zero
fi
echo
echo "Made in demo/: digits.txt, a sample of 1,000,000 random digits, and digits.dat."
root=$(cd .. && pwd)
echo "To search again: cd $root/demo && $root/build/bin/Dgfinder '$query'"
echo "To run the programs by name: export PATH=\"$root/build/bin:\$PATH\""
