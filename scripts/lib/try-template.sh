#!/usr/bin/env bash
# The try's clean prefix, made in MAKING: a fresh prefix with the stand-in framework and runtime
# loader, and no host folder in it: no drive for the host's root, and the user's shell folders
# (links into $HOME) plain folders. try-package.sh runs it in a process group of its own.
#   try-template.sh MAKING BUILD ARCH NAME:MSCORLIB_VARIANT...
set -euo pipefail
PREFIX=$1 BUILD=$2 ARCH=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/standin-framework.sh"
bash "$here/wine-prefix.sh" make "$PREFIX" </dev/null >/dev/null
WINEPREFIX=$PREFIX wineserver -p </dev/null >/dev/null 2>&1
framework_install "$@" </dev/null
loader_install
WINEPREFIX=$PREFIX wineserver -k >/dev/null 2>&1 || true
WINEPREFIX=$PREFIX wineserver -w >/dev/null 2>&1 || true
for entry in "$PREFIX"/dosdevices/*; do [ "${entry##*/}" = c: ] || rm -f "$entry"; done
find "$PREFIX/drive_c/users" -type l -print0 | while IFS= read -r -d '' entry; do rm -f "$entry" && mkdir "$entry"; done
