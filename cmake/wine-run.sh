#!/usr/bin/env bash
# Runs a Windows test program in the test prefix. Only native DLLs named mscoree are loaded, so
# the stand-in runtime loader is used, and a missing one stays missing.
#   wine-run.sh PREFIX PROGRAM [ARGS...]
# A SIGINT this shell sees ends it with 130, whatever wine returns: Wine ends a program that the
# interrupt meets before the program has a handler of its own with status 0.
set -euo pipefail
export WINEPREFIX=$1 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree=n"
shift
interrupted=no
trap 'interrupted=yes' INT
status=0
wine "$@" || status=$?
[ "$interrupted" = no ] || exit 130
exit "$status"
