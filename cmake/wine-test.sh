#!/usr/bin/env bash
# Runs a Windows test program as wine-run.sh does, in a prefix of its own copied from the run's
# template, so that programs run side by side; the prefix and its server end with the program.
#   wine-test.sh TEMPLATE PROGRAM [ARGS...]   the prefix beside the program
#   wine-test.sh --leftovers FOLDER   removes what programs in FOLDER that were killed from
#                                     outside (a ctest timeout) left: their prefixes and servers
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "$1" = --leftovers ]; then
  for prefix in "$2"/prefix-*; do
    [ -d "$prefix" ] || continue
    echo "removing $prefix, left by a program that did not end by itself"
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
    rm -rf "$prefix"
  done
  exit 0
fi
template=$1
shift
program=${1##*/}
prefix=$(mktemp -d "$(dirname "$1")/prefix-${program%.exe}.XXXXXX") || exit 1
finish() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
  WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1
  rm -rf "$prefix"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
bash "$here/../scripts/lib/wine-prefix.sh" copy "$template" "$prefix" || exit 1
bash "$here/wine-run.sh" "$prefix" "$@"
