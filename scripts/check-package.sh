#!/usr/bin/env bash
# Checks your own installer package with custact-check under Wine, as a build would:
#   scripts/check-package.sh [--x64] [OPTIONS...] PACKAGE.msi
# OPTIONS are custact-check's (--sarif FILE, --ignore IDS, --warnings-as-errors, --ice,
# --verbose). Builds the tool when needed and makes a 64-bit Wine prefix once, in
# build/check-prefix; exits with the tool's status. After scripts/setup.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=x86
if [ "${1:-}" = --x64 ]; then
  arch=x64
  shift
fi
(cd "$root" && { [ -f "build/$arch/CMakeCache.txt" ] || cmake --preset "$arch" >/dev/null; } &&
   cmake --build --preset "$arch" --target custact-check >/dev/null)
export WINEPREFIX=$root/build/check-prefix WINEDEBUG=-all
[ -f "$WINEPREFIX/system.reg" ] || bash "$root/scripts/lib/wine-prefix.sh" make "$WINEPREFIX"
# Wine ends every console line with CR LF; a Linux reader wants LF.
set +e
wine "$root/build/$arch/custact-check.exe" package "$@" 2> >(tr -d '\r' >&2) | tr -d '\r'
exit "${PIPESTATUS[0]}"
