#!/usr/bin/env bash
# Builds and runs the benchmark under Wine, for each build in a prefix of its own, and prints its
# tables.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in x86 x64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target bench >/dev/null
  prefix=$PWD/build/$preset/bench-prefix
  bash cmake/wine-prefix.sh start "$prefix"
  echo "=== $preset ==="
  bash cmake/wine-run.sh "$prefix" "build/$preset/bench/bench.exe"
  bash cmake/wine-prefix.sh stop "$prefix"
done
