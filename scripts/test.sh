#!/usr/bin/env bash
# Installs what is missing, then for each build (x86, x64) builds the DLL, the check tool, the
# stand-ins and the tests, and runs the tests under Wine; then runs the native action-data fuzzer
# for a bounded number of executions (about a minute); last, makes the release twice.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in x86 x64; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "=== fuzzer ==="
bash scripts/fuzz.sh --runs 1500000

# The release: two runs give the same archive, and its files match its SHA256SUMS.
echo "=== release ==="
first=$(bash scripts/release.sh)
first_sum=$(sha256sum "$first")
second_sum=$(sha256sum "$(bash scripts/release.sh)")
[ "$first_sum" = "$second_sum" ] || { echo "the release differs between two runs"; exit 1; }
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$first" -d "$unpacked"
(cd "$unpacked"/custact-* && sha256sum --quiet -c SHA256SUMS)
echo "$first: two runs byte-identical, SHA256SUMS verified"
