#!/usr/bin/env bash
# The one maker of Wine prefixes: a fresh 64-bit prefix, alone or with its wineserver kept
# running, or the stop of that server.
#   wine-prefix.sh make PREFIX | start PREFIX | stop PREFIX
set -euo pipefail
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all

# No offer of Wine's own .NET or HTML add-ons while the prefix is made.
wineboot_fresh() {
  rm -rf "$WINEPREFIX"
  WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot -i >"$1" 2>&1 &&
    wineserver -w </dev/null >/dev/null 2>&1
}

make_prefix() {
  # A server left running by an interrupted run would outlive its removed prefix.
  # Wait for it to end: it writes the registry files as it goes, and would race the removal.
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  # Creation has failed at once, without a word, right after another prefix's server stopped:
  # say what Wine said, and make the prefix once more from nothing.
  local log
  log=$(mktemp)
  if ! wineboot_fresh "$log"; then
    echo "the prefix could not be made; Wine said:"
    cat "$log"
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    wineboot_fresh "$log" || { cat "$log"; rm -f "$log"; exit 1; }
  fi
  rm -f "$log"
}

case $action in
  make)
    make_prefix
    ;;
  start)
    make_prefix
    # The server and Wine's own service processes outlive this script: they must not hold
    # ctest's output open, or ctest waits for them to end.
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k || true
    wineserver -w || true
    ;;
esac
