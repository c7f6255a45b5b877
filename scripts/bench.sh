#!/usr/bin/env bash
# Builds and runs the benchmarks under Wine, for each build in a prefix of its own, and prints
# their tables: the custom action's costs, custact-check machine --log by the log's size, then
# custact-check package on the sample and on a
# generated package of 10,000 files and 200 custom actions beside the engine's own open and
# costing of the same package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in x86 x64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target bench package_bench log_bench custact >/dev/null
  prefix=$PWD/build/$preset/bench-prefix
  bash cmake/wine-prefix.sh start "$prefix"
  echo "=== $preset ==="
  bash cmake/wine-run.sh "$prefix" "build/$preset/bench/bench.exe"
  echo
  echo "custact-check machine --log on generated verbose logs:"
  echo
  bash cmake/wine-run.sh "$prefix" "build/$preset/bench/log_bench.exe"
  packages=$PWD/build/$preset/bench-packages
  mkdir -p "$packages"
  (BUILD=$PWD/build/$preset ARCH=$preset PREFIX=$prefix
   source scripts/lib/standin-framework.sh
   package_build "$packages/sample.msi") >/dev/null 2>&1
  bash bench/generate_package.sh "$packages/large.msi" "build/$preset/custact.dll" 10000 200 "$preset" \
    >/dev/null 2>&1
  echo
  echo "custact-check package beside the engine's open and costing (median of 5 runs):"
  echo
  bash cmake/wine-run.sh "$prefix" "build/$preset/bench/package_bench.exe" \
    "Z:${packages//\//\\}\\sample.msi" "Z:${packages//\//\\}\\large.msi"
  bash cmake/wine-prefix.sh stop "$prefix"
done
