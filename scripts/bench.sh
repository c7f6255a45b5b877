#!/usr/bin/env bash
# Builds and runs the benchmark under Wine in a prefix of its own, and prints its tables.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset x86 >/dev/null
cmake --build --preset x86 --target bench >/dev/null
prefix=$PWD/build/x86/bench-prefix
bash cmake/wine-prefix.sh start "$prefix"
trap 'bash cmake/wine-prefix.sh stop "$prefix"' EXIT
bash cmake/wine-run.sh "$prefix" build/x86/bench/bench.exe
