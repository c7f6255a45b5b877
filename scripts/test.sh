#!/usr/bin/env bash
# Installs what is missing and builds the x86, x64 and arm64 presets (the DLL, the check tool, the
# stand-ins and the tests; for arm64 the DLL and the stand-ins). Then, side by side: each preset's
# tests under Wine (arm64: its DLL's shape and reproducibility and the end to end under Wine for
# ARM64 in qemu), each ctest with a job per core, and the native action-data fuzzer for a bounded
# number of executions; once the tests are done, the release, made twice, and the guide's
# commands in it, beside the fuzzer if it is still running. Each lane's
# output goes to build/logs/LANE.log; a line per entry shows here as it ends, and the whole log
# of a lane that fails is printed at the end.
#   test.sh [--busy N]   with N busy loops beside the tests, as a loaded machine has
set -euo pipefail
cd "$(dirname "$0")/.."
busy=0
case ${1:-} in
  '') ;;
  --busy) [[ ${2:-} =~ ^[0-9]+$ ]] || { echo "test.sh: --busy takes a number of loops" >&2; exit 2; }; busy=$2 ;;
  --help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "test.sh: unknown argument: $1 (usage: test.sh [--busy N])" >&2; exit 2 ;;
esac
started=$SECONDS
bash scripts/setup.sh arm64
jobs=$(nproc)
logs=build/logs
rm -rf "$logs"
mkdir -p "$logs"

lanes=()
finish() {
  local pid
  for pid in $(jobs -p); do kill -- "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap finish EXIT
for ((i = 0; i < busy; i++)); do (while :; do :; done) & done
[ "$busy" -eq 0 ] || echo "=== $busy busy loops beside the tests ==="

# Each preset's build to a log of its own; the builds share the machine's cores.
build_preset() {
  cmake --preset "$1" >"$logs/$1-build.log" 2>&1 &&
    cmake --build --preset "$1" >>"$logs/$1-build.log" 2>&1
}
presets=(x86 x64 arm64)
pids=()
for preset in "${presets[@]}"; do build_preset "$preset" & pids+=($!); done
built=1
for i in "${!presets[@]}"; do
  wait "${pids[$i]}" ||
    { built=0; echo "=== ${presets[$i]}: the build failed ==="; cat "$logs/${presets[$i]}-build.log"; }
done
[ "$built" = 1 ] || exit 1
echo "=== built in $((SECONDS - started)) s ==="

# lane NAME COMMAND...: the command's output to NAME's log, its status beside it.
lane() {
  local name=$1 lane_started=$SECONDS status=0
  shift
  "$@" >"$logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$logs/$name.status"
  echo "=== $name: $([ "$status" -eq 0 ] && echo passed || echo "FAILED ($status)") in $((SECONDS - lane_started)) s ==="
}
# follow PID NAME...: the summary line of each ctest entry in the lanes' logs as it ends, until
# the process PID that writes them has ended.
follow() {
  local pid=$1 name
  shift
  for name in "$@"; do
    tail -n +1 -F --pid="$pid" "$logs/$name.log" 2>/dev/null |
      sed -u -n "s|^ *[0-9]*/[0-9]* Test *#[0-9]*: |[$name] |p" &
  done
  wait
}
ctest_lane() { ctest --preset "$1" -j "$jobs" --output-on-failure; }
start() {  # start NAME... -- COMMAND...: a lane in the background, its logs followed
  local names=()
  while [ "$1" != -- ]; do names+=("$1"); shift; done
  shift
  local name
  for name in "${names[@]}"; do : >"$logs/$name.log"; done
  "$@" & lanes+=($!)
  follow "$!" "${names[@]}" & lanes+=($!)
}

for preset in "${presets[@]}"; do start "$preset" -- lane "$preset" ctest_lane "$preset"; done
tests=("${lanes[@]}")
start fuzzer -- lane fuzzer bash scripts/fuzz.sh --runs 1500000
# The release configures and builds in the presets' folders, which the tests read: after them.
for pid in "${tests[@]}"; do wait "$pid"; done
lanes=("${lanes[@]:${#tests[@]}}")
start release -- lane release bash scripts/lib/release-check.sh
for pid in "${lanes[@]}"; do wait "$pid"; done

failed=0
for name in "${presets[@]}" fuzzer release; do
  [ "$(cat "$logs/$name.status")" = 0 ] && continue
  failed=1
  echo "=== $name failed; its whole log ($logs/$name.log) ==="
  cat "$logs/$name.log"
done
tail -n 3 "$logs/fuzzer.log" | sed 's/^/[fuzzer] /'
tail -n 4 "$logs/release.log" | sed 's/^/[release] /'
echo "=== tests: $([ "$failed" = 0 ] && echo passed || echo FAILED) in $((SECONDS - started)) s, setup and builds included ==="
exit "$failed"
