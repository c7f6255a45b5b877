#!/usr/bin/env bash
# Runs the action-data fuzzer, natively under AddressSanitizer and UndefinedBehaviorSanitizer with
# the model of the rules as oracle, then prints the executions, the branch coverage that the
# corpus reaches in the extraction and text code, and any crash input.
#   scripts/fuzz.sh [SECONDS]      (default 60)
#   scripts/fuzz.sh --runs N       (a bounded number of executions)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ "${1:-}" = --runs ]; then limit=(-runs="$2"); else limit=(-max_total_time="${1:-60}"); fi

build=build/fuzz
cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j 8 --target action_data_fuzzer action_data_coverage >/dev/null
corpus=$build/corpus
artifacts=$build/artifacts
rm -rf "$artifacts"
mkdir -p "$corpus" "$artifacts"
cp -n tests/fuzz/corpus/* "$corpus/"

status=0
"$build/action_data_fuzzer" "${limit[@]}" -max_len=1024 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$corpus" 2>"$build/run.log" || status=$?
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/run.log")
echo "executions: ${executions:-unknown} (corpus: $(ls "$corpus" | wc -l) inputs)"

# The corpus once more through the coverage build, for the branch figures.
rm -f "$build"/coverage-*.profraw
(cd "$corpus" && LLVM_PROFILE_FILE="../coverage-%p.profraw" "../action_data_coverage" ./* >/dev/null 2>&1) || true
llvm-profdata merge -sparse -o "$build/coverage.profdata" "$build"/coverage-*.profraw
llvm-cov report "$build/action_data_coverage" -instr-profile="$build/coverage.profdata" \
  -show-branch-summary custact/actiondata/extraction.cpp custact/text/wide_string.cpp |
  sed 's|^.*/custact/|custact/|'

crashes=$(ls "$artifacts")
if [ -n "$crashes" ] || [ "$status" -ne 0 ]; then
  echo "findings (the fuzzer's status $status):"
  for crash in "$artifacts"/*; do
    [ -e "$crash" ] || continue
    echo "  $crash: $(od -An -v -tx2 "$crash" | tr -s ' \n' ' ')"
  done
  tail -n 30 "$build/run.log"
  exit 1
fi
echo "findings: none"
