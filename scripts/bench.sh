#!/usr/bin/env bash
# Builds and runs the benchmarks under Wine, for each build in a prefix of its own, and prints
# their tables: the custom action's costs, then custact-check package on the sample and on
# generated packages (1,000 files with 10 to 1,600 custom actions, 10,000 files with 200) beside
# the engine's own open and costing of the same package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in x86 x64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target bench package_bench custact >/dev/null
  prefix=$PWD/build/$preset/bench-prefix
  bash cmake/wine-prefix.sh start "$prefix"
  echo "=== $preset ==="
  bash cmake/wine-run.sh "$prefix" "build/$preset/bench/bench.exe"
  packages=$PWD/build/$preset/bench-packages
  mkdir -p "$packages"
  (BUILD=$PWD/build/$preset ARCH=$preset PREFIX=$prefix
   source scripts/lib/standin-framework.sh
   package_build "$packages/sample.msi") >/dev/null 2>&1
  # 1,000 files with 10 to 1,600 actions, and 10,000 files with 200.
  sizes=("1000 10" "1000 100" "1000 400" "1000 1600" "10000 200")
  names=("Z:${packages//\//\\}\\sample.msi")
  for size in "${sizes[@]}"; do
    set -- $size
    bash bench/generate_package.sh "$packages/files$1-actions$2.msi" "build/$preset/custact.dll" "$1" "$2" \
      "$preset" >/dev/null 2>&1
    names+=("Z:${packages//\//\\}\\files$1-actions$2.msi")
  done
  echo
  echo "custact-check package beside the engine's open and costing (median of 5 runs):"
  echo
  bash cmake/wine-run.sh "$prefix" "build/$preset/bench/package_bench.exe" "${names[@]}"
  bash cmake/wine-prefix.sh stop "$prefix"
done
