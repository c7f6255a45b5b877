#!/usr/bin/env bash
# Installs what is missing, builds the DLL, the stand-ins and the tests, and runs the tests
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset x86 >/dev/null
cmake --build --preset x86
ctest --preset x86
