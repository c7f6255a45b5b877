#!/usr/bin/env bash
# Installs what is missing, then for each build (x86, x64) builds the DLL, the stand-ins and the
# tests, and runs the tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in x86 x64; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
