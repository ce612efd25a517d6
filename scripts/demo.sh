#!/usr/bin/env bash
# Builds both programs, makes a sample digit table of 1,000,000 digits in
# demo/, converts it with Dgpack and searches it with Dgfinder.
#   scripts/demo.sh [query]      (default query: 999999)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target Dgpack Dgfinder dgsample >/dev/null
mkdir -p demo
cd demo
../build/bin/dgsample 1000000 -o digits.txt
../build/bin/Dgpack </dev/null
if [ -t 0 ]; then
  ../build/bin/Dgfinder "${1:-999999}"
else
  ../build/bin/Dgfinder "${1:-999999}" </dev/zero
fi
