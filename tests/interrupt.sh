#!/usr/bin/env bash
# Ctrl+C at any moment of a package check, as a cancelled CI job sends SIGINT to its process
# group: the wrapper's own start, Wine's start, the tool's run and its walk's child. Each press
# ends the run with 130, with no line on standard error but the tool's own (no crash text); a
# press once the tool runs leaves no process of the tool in the prefix. Wine's server is stopped before each press, so that
# its whole start is among the moments. (On a busy machine Wine has been seen to drop a SIGINT:
# the tool then ran to its end, and the status was still 130.)
#   interrupt.sh BUILD x86|x64 PREFIX LARGE.msi
set -uo pipefail
BUILD=$(cd "$1" && pwd)
ARCH=$2
PREFIX=$3
LARGE=$4
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
source "$SOURCE/scripts/lib/standin-framework.sh"
CASES=$BUILD/interrupt
rm -rf "$CASES"
mkdir -p "$CASES"
export WINEPREFIX=$PREFIX WINEDEBUG=-all
bash "$SOURCE/scripts/lib/wine-prefix.sh" make "$PREFIX" || { echo "could not create the prefix"; exit 1; }
trap 'wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1' EXIT
cp "$LARGE" "$CASES/long.msi"
users=$(prefix_path 'C:\users')
temporary=$users/$(ls "$users" | grep -vx Public | head -1)/Temp

passed=0
failed=0

# in_prefix PATTERN: whether a process of this prefix runs a command line that matches it.
in_prefix() { [ -n "$(prefix_pids "$1")" ]; }

# press NAME REACHED [WINE]: the tool on the long package in a process group of its own, SIGINT
# as a CI runner's shell leaves it; once the command REACHED holds (it may read `pid`, the
# wrapper's), SIGINT to that group. With WINE, the press meets Wine's own start, before the tool
# runs: a Wine process the interrupt left hanging there (seen once in a loaded run, for 120 s and
# more) is Wine's, and the next press's server stop ends it; the status must still be 130.
press() {
  local name=$1 reached=$2 wine_start=${3:-} pid shown left
  wineserver -k >/dev/null 2>&1
  wineserver -w
  rm -rf "$temporary"/cck*
  # A job of its own: its process group is made before `pid` is known, and SIGINT is not ignored
  # in it, as it is in a background command without job control.
  set -m
  (cd "$CASES" && exec env --default-signal=INT bash "$SOURCE/cmake/wine-run.sh" "$PREFIX" \
    "$BUILD/custact-check.exe" package long.msi >"$CASES/$name.out" 2>"$CASES/$name.err" </dev/null) &
  pid=$!
  set +m
  until eval "$reached" || ! kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
  kill -INT -- "-$pid" 2>/dev/null
  wait "$pid"
  status=$?
  # No process of the tool stays (Wine's server may: the next press stops it); the count is a
  # bound against a hang alone.
  for ((left = 1200; left > 0; left--)); do
    [ -z "$wine_start" ] || break
    in_prefix 'custact-check\.exe' || break
    sleep 0.1
  done
  shown=$(tr -d '\r' <"$CASES/$name.err")
  if [ "$status" -eq 130 ] && { [ -z "$shown" ] || [ "$shown" = 'custact-check: interrupted' ]; } &&
     [ "$left" -gt 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL [$name] status $status, expected 130; out: $(tr -d '\r' <"$CASES/$name.out" | head -3);" \
      "err: $shown; left: $([ "$left" -gt 0 ] && echo nothing || prefix_pids 'custact-check\.exe')"
  fi
}

press at-start true wine
press wine-started 'pgrep -P "$pid" >/dev/null' wine
# Wine's start: the first program of a stopped server waits while wineboot starts services.exe.
press wine-starting "in_prefix 'services\.exe'" wine
press tool-running 'ls -d "$temporary"/cck* >/dev/null 2>&1'
press walk-child "in_prefix 'custact-check\.exe --child package'"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
