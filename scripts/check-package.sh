#!/usr/bin/env bash
# Checks your own installer package with custact-check under Wine, as a build would:
#   scripts/check-package.sh [--x64] [OPTIONS...] PACKAGE.msi
# OPTIONS are custact-check's (--sarif FILE, --ignore IDS, --warnings-as-errors, --ice,
# --verbose). Builds the tool when needed and runs it in WINEPREFIX when that is set, else in
# build/check-prefix, which it makes once; exits with the tool's status. After scripts/setup.sh.
set -euo pipefail
usage() {
  echo "usage: check-package.sh [--x64] [OPTIONS...] PACKAGE.msi"
  echo "OPTIONS are custact-check's: --sarif FILE  --ignore CUST0000[,...]  --warnings-as-errors  --ice  --verbose  --timeout SECONDS"
}
root=$(cd "$(dirname "$0")/.." && pwd)
arch=x86
if [ "${1:-}" = --x64 ]; then
  arch=x64
  shift
fi
# Any other argument the tool takes, or names when it cannot.
for arg; do
  case $arg in --help | -h) usage; exit 0 ;; esac
done
[ $# -gt 0 ] || { usage >&2; exit 2; }
(cd "$root" && { [ -f "build/$arch/CMakeCache.txt" ] || cmake --preset "$arch" >/dev/null; } &&
   cmake --build --preset "$arch" --target custact-check >/dev/null)
export WINEPREFIX=${WINEPREFIX:-$root/build/check-prefix} WINEDEBUG=-all
# Made aside and renamed into place, so that a run beside this one never takes a half-made prefix.
if [ ! -d "$WINEPREFIX" ]; then
  bash "$root/scripts/lib/wine-prefix.sh" make "$WINEPREFIX.making.$$" >/dev/null &&
    { mv -T "$WINEPREFIX.making.$$" "$WINEPREFIX" 2>/dev/null || rm -rf "$WINEPREFIX.making.$$"; }
fi
# Wine ends every console line with CR LF; a Linux reader wants LF.
set +e
# Wine ends a program that a Ctrl+C meets before it has a handler of its own with status 0: a
# SIGINT this shell sees ends it with 130, whatever wine returns.
interrupted=no
trap 'interrupted=yes' INT
wine "$root/build/$arch/custact-check.exe" package "$@" 2> >(tr -d '\r' >&2) | tr -d '\r'
status=${PIPESTATUS[0]}
[ "$interrupted" = no ] || exit 130
exit "$status"
