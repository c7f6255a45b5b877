#!/usr/bin/env bash
# custact-check's behaviour, an old build beside a new one of the same architecture: every run the
# tests make of the tool is made by both builds, with the same command line in the same folder of
# the same prefix, in each output form (default, --verbose, --sarif FILE, --ice), and so are runs
# on the benchmark's packages. Prints every output that differs (the report, the exit status, the
# SARIF file's bytes), then how many were compared; exits 0 only when none differ.
#   compare-builds.sh OLD-BUILD NEW-BUILD
# The packages and machine cases are the tests' own: tests/check_package.sh (its verdicts) and
# tests/check_report.sh run against NEW-BUILD as ctest runs them, with scripts/lib/run-both.sh in
# place of cmake/wine-run.sh; check_inputs_test, check_machine_test and check_library_test run
# beside scripts/lib/run-both.cpp in place of the tool. They write into NEW-BUILD as the tests do.
# Needs scripts/setup.sh (the SARIF tools in build/).
set -uo pipefail
OLD=$(cd "$1" && pwd)
NEW=$(cd "$2" && pwd)
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
started=$SECONDS
arch() {  # the build's architecture, from its toolchain
  case $(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$1/CMakeCache.txt") in
    *mingw-i686.cmake) echo x86 ;;
    *mingw-x86_64.cmake) echo x64 ;;
  esac
}
ARCH=$(arch "$NEW")
[ -n "$ARCH" ] && [ "$ARCH" = "$(arch "$OLD")" ] || { echo "the two builds must have one architecture"; exit 2; }
for build in "$OLD" "$NEW"; do
  [ -f "$build/custact-check.exe" ] || { echo "no custact-check.exe in $build"; exit 2; }
done
export SARIF_TOOLS=$SOURCE/build/sarif-tools/node_modules/@microsoft/sarif-multitool-linux
[ -x "$SARIF_TOOLS/Sarif.Multitool" ] || { echo "no SARIF tools: run scripts/setup.sh"; exit 2; }

scratch=$(mktemp -d)
prefix=$scratch/prefix
stop() { for folder in "$prefix" "$scratch/programs/prefix"; do
  [ ! -d "$folder" ] || bash "$SOURCE/scripts/lib/wine-prefix.sh" stop "$folder" >/dev/null 2>&1; done; }
trap 'stop; rm -rf "$scratch"' EXIT
export COMPARE_OLD=$OLD COMPARE_NEW=$NEW COMPARE_RECORDS=$scratch/records COMPARE_SOURCE=$SOURCE
mkdir -p "$COMPARE_RECORDS"

# The tests as they are, seen through a source tree whose cmake/wine-run.sh runs both builds.
shadow=$scratch/source
mkdir -p "$shadow/cmake"
for entry in "$SOURCE"/*; do [ "${entry##*/}" = cmake ] || ln -s "$entry" "$shadow/"; done
for entry in "$SOURCE"/cmake/*; do ln -s "$entry" "$shadow/cmake/"; done
rm "$shadow/cmake/wine-run.sh"
printf '#!/usr/bin/env bash\nexec bash %q "$@"\n' "$SOURCE/scripts/lib/run-both.sh" >"$shadow/cmake/wine-run.sh"

# The test programs that run the tool, in a prefix of their own, beside a stand-in for the tool
# that runs both builds (scripts/lib/run-both.cpp): they run while the scripts do.
programs=$scratch/programs
mkdir -p "$programs/tests"
cp "$NEW/custact.dll" "$programs/"
ln -s "$NEW/fixtures" "$programs/fixtures"
tested=(check_inputs_test check_machine_test check_library_test)
for program in "${tested[@]}" load_probe; do cp "$NEW/tests/$program.exe" "$programs/tests/" || exit 2; done
compiler=i686-w64-mingw32-g++-posix
[ "$ARCH" = x64 ] && compiler=x86_64-w64-mingw32-g++-posix
"$compiler" -std=c++17 -O2 -Wall -Wextra -Werror -municode -static -o "$programs/custact-check.exe" \
  "$SOURCE/scripts/lib/run-both.cpp" || exit 2
(cd "$programs/tests"
 bash "$SOURCE/scripts/lib/wine-prefix.sh" start "$programs/prefix" >/dev/null
 for program in "${tested[@]}"; do
   bash "$SOURCE/cmake/wine-run.sh" "$programs/prefix" "$program.exe" 2>&1 | tr -d '\r' >"$program.log"
   echo "$program ($ARCH): $(grep -E '^\[  (PASSED|FAILED)  \]' "$program.log" | paste -sd ' ')"
 done
 bash "$SOURCE/scripts/lib/wine-prefix.sh" stop "$programs/prefix" >/dev/null 2>&1) >"$programs/summary" &
programs_run=$!

bash "$SOURCE/scripts/lib/wine-prefix.sh" start "$prefix" >/dev/null || { echo "could not create the prefix"; exit 2; }
# The large package, as the generated_package entry makes it for both scripts.
bash "$SOURCE/bench/generate_package.sh" "$scratch/large.msi" "$NEW/custact.dll" 5000 400 "$ARCH" >/dev/null 2>&1 ||
  echo "the large package could not be built"
echo "check_package's packages ($ARCH):"
bash "$shadow/tests/check_package.sh" "$NEW" "$ARCH" build | tail -1
for part in 0/1 inputs damaged; do
  GENERATED_PACKAGE=$scratch/large.msi bash "$shadow/tests/check_package.sh" "$NEW" "$ARCH" "$prefix" verdicts "$part" | tail -1
done
echo "check_report's cases ($ARCH):"
bash "$shadow/tests/check_report.sh" "$NEW" "$ARCH" "$scratch/report-prefix" "$scratch/large.msi" | tail -1

# The benchmark's packages, as scripts/bench.sh makes them: the sample and its generated sizes.
packages=$scratch/bench-packages
mkdir -p "$packages"
(BUILD=$NEW PREFIX=$prefix
 source "$SOURCE/scripts/lib/standin-framework.sh"
 package_build "$packages/sample.msi") >/dev/null 2>&1 || echo "the sample could not be built"
eval "$(grep -m1 '^ *sizes=(' "$SOURCE/scripts/bench.sh")"
for size in "${sizes[@]}"; do
  set -- $size
  bash "$SOURCE/bench/generate_package.sh" "$packages/files$1-actions$2.msi" "$NEW/custact.dll" "$1" "$2" \
    "$ARCH" >/dev/null 2>&1 || echo "files$1-actions$2.msi could not be built"
done
echo "the benchmark's packages ($ARCH): $(ls "$packages" | paste -sd ' ')"
for msi in "$packages"/*.msi; do
  (cd "$packages" && bash "$shadow/cmake/wine-run.sh" "$prefix" "$NEW/custact-check.exe" package \
     "Z:${msi//\//\\}" >/dev/null)
done

wait "$programs_run"
cat "$programs/summary"

echo "compare-builds.sh took $((SECONDS - started)) s"
bash "$SOURCE/scripts/lib/compare-records.sh" "$COMPARE_RECORDS" "$ARCH"
