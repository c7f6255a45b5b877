#!/usr/bin/env bash
# Runs a Windows test program in the test prefix. Only native DLLs named mscoree are loaded, so
# the stand-in runtime loader is used, and a missing one stays missing.
#   wine-run.sh PREFIX PROGRAM [ARGS...]
set -euo pipefail
export WINEPREFIX=$1 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree=n"
shift
exec wine "$@"
