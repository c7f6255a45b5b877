#!/usr/bin/env bash
# Builds and runs the benchmarks under Wine, for each build in a prefix of its own, and prints
# their tables once, a row per build, as the README holds them: the custom action's costs,
# custact-check machine --log by the log's size (its time, and its peak memory at 10 MB, 200 MB and
# 1 GB), custact-check package on the sample and on
# generated packages (1,000 files with 10 to 1,600 custom actions, 10,000 files with 200) beside
# the engine's own open and costing of the same package, try-package.sh on the sample beside the
# msiexec runs it makes and one copy of its template, and the DLLs' sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
started=$SECONDS
runs=$(mktemp -d)
trap 'rm -rf "$runs"' EXIT
for preset in x86 x64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target bench package_bench log_bench custact >/dev/null
  prefix=$PWD/build/$preset/bench-prefix
  bash scripts/lib/wine-prefix.sh start "$prefix"
  bash cmake/wine-run.sh "$prefix" "build/$preset/bench/bench.exe" | tr -d '\r' >"$runs/$preset.calls"
  bash cmake/wine-run.sh "$prefix" "build/$preset/bench/log_bench.exe" | tr -d '\r' >"$runs/$preset.logs"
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
  bash cmake/wine-run.sh "$prefix" "build/$preset/bench/package_bench.exe" "${names[@]}" |
    tr -d '\r' >"$runs/$preset.packages"
  bash scripts/lib/wine-prefix.sh stop "$prefix"
  # The try of the sample: its template made once, then three tries, each beside its own
  # msiexec runs and its first copy of the template.
  cmake --build --preset "$preset" --target standins >/dev/null
  try_args=("$packages/sample.msi")
  [ "$preset" = x86 ] || try_args=(--x64 "${try_args[@]}")
  export CUSTACT_TRY_CACHE=$PWD/build/$preset/try-cache
  bash scripts/try-package.sh "${try_args[@]}" >/dev/null
  for run in 1 2 3; do
    bash scripts/try-package.sh "${try_args[@]}" --json "$runs/$preset.try$run.json" >/dev/null
  done
  /usr/bin/python3 -c '
import json, statistics, sys
rows = []
for path in sys.argv[2:]:
    run = json.load(open(path))
    msiexec = sum(scenario["seconds"] for scenario in run["scenarios"])
    rows.append((run["seconds"] / (msiexec + run["copySeconds"][0]), run["seconds"], msiexec, run["copySeconds"][0], len(run["scenarios"])))
ratio, total, msiexec, copy, count = sorted(rows)[len(rows) // 2]
print("| %s | %.2f s | %.2f s (%d runs) | %.2f s | %.2f |" % (sys.argv[1], total, msiexec, count, copy, ratio))
' "$preset" "$runs/$preset".try*.json >"$runs/$preset.try"
done
# The ARM64 DLL's size alone: no sysroot needed.
cmake --preset arm64 -DCUSTACT_TESTS=OFF >/dev/null
cmake --build --preset arm64 --target custact >/dev/null

# The paragraphs of each build's output side by side: a title once, a table's header once and
# then the rows of every build.
merge() {
  awk 'BEGIN { RS = ""; FS = "\n" }
       FNR == 1 { file++ }
       { paragraph[file, FNR] = $0; if (FNR > count) count = FNR }
       END {
         for (i = 1; i <= count; i++) {
           print paragraph[1, i]
           if (substr(paragraph[1, i], 1, 1) == "|") {
             for (f = 2; f <= file; f++) {
               n = split(paragraph[f, i], lines, "\n")
               for (j = 3; j <= n; j++) print lines[j]
             }
           }
           print ""
         }
       }' "$@"
}

echo "scripts/bench.sh, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo ' (with changes)'), $(wine --version), $(nproc) processors"
echo
merge "$runs/x86.calls" "$runs/x64.calls"
echo "custact-check package beside the engine's open and costing: medians of the pairs, the ratio the median of the per-pair ratios:"
echo
merge "$runs/x86.packages" "$runs/x64.packages"
echo "custact-check machine --log on generated verbose logs: the time by the number of lines; then the peak memory, PeakWorkingSetSize from GetProcessMemoryInfo in a probe process that does only the verb's reading of the log, and its growth from the probe's start:"
echo
merge "$runs/x86.logs" "$runs/x64.logs"
echo "try-package.sh on the sample beside the msiexec runs it makes and one copy of its template (goal: at most 1.3), the median of three tries by the ratio:"
echo
echo "| build | try | msiexec runs | one template copy | ratio |"
echo "| --- | ---: | ---: | ---: | ---: |"
cat "$runs/x86.try" "$runs/x64.try"
echo
echo "| build | size | load-time imports |"
echo "| --- | ---: | --- |"
for preset in x86 x64 arm64; do
  dll=build/$preset/custact.dll
  size=$(stat -c %s "$dll" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta')
  imports=$(llvm-objdump-14 -p "$dll" | sed -n 's/^ *DLL Name: //p' | sort -f | paste -sd, | sed 's/,/, /g')
  echo "| $preset | $size bytes | $imports |"
done
echo
echo "scripts/bench.sh took $((SECONDS - started)) s after setup"
