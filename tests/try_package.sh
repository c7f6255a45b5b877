#!/usr/bin/env bash
# try-package.sh on a table of packages, each the sample changed to show one fault, and on
# input it must refuse.
#   try_package.sh BUILD x86|x64
set -uo pipefail
BUILD=$(cd "$1" && pwd)
ARCH=$2
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
source "$SOURCE/scripts/lib/standin-framework.sh"
CASES=$BUILD/try-package
rm -rf "$CASES"
mkdir -p "$CASES"
export CUSTACT_TRY_CACHE=$BUILD/try-cache
X64=()
if [ "$ARCH" = x64 ]; then X64=(--x64); OTHER_ARCH=x86; else OTHER_ARCH=x64; fi

passed=0
failed=0
fail() { failed=$((failed + 1)); echo "FAIL [$1] $2"; }

# build NAME SED-SCRIPT [SQL]: the sample changed by the script, mended as the guide says; SQL
# then changes what wixl cannot write.
build() {
  { ARCH=${CASE_ARCH:-$ARCH} package_build "$CASES/$1.msi" "$2" &&
      { [ -z "${3:-}" ] || msibuild "$CASES/$1.msi" -q "$3"; }; } >"$CASES/$1.build.log" 2>&1 ||
    { fail "$1" "could not build: $(tail -3 "$CASES/$1.build.log")"; return 1; }
}

# try NAME STATUS PATTERN ARGS...: the script's status must be STATUS and its output must have
# a line matching the extended regular expression PATTERN; "-" for none but the summary's
# "0 error(s)". Its output stays in NAME.out.
try() {
  local name=$1 expected=$2 pattern=$3 status=0
  shift 3
  bash "$SOURCE/scripts/try-package.sh" "${X64[@]}" "$@" >"$CASES/$name.out" 2>&1 || status=$?
  if [ "$pattern" = - ]; then pattern='^0 error\(s\), '; fi
  if [ "$status" -eq "$expected" ] && grep -qE -e "$pattern" "$CASES/$name.out"; then
    passed=$((passed + 1))
  else
    fail "$name" "status $status (wanted $expected), no line /$pattern/:
$(tail -15 "$CASES/$name.out")"
  fi
}

uninstall_fails='s/Property="UninstallManaged"/Property="NoSuchProperty"/'
# wixl drops Permanent="yes": the component's attribute is set afterwards.
leaves='s|Source="payload.txt" KeyPath="yes" />|&<RegistryValue Root="HKLM" Key="Software\\Custact Sample Left" Name="left" Value="1" Type="string" />|'
# The installer assembly in a feature of its own, and an uninstall phase that runs when that
# feature goes, after RemoveFiles.
tools_feature='s|<ComponentRef Id="InstallerAssembly" />||; s|<Feature Id="Main" Level="1">|<Feature Id="Tools" Level="1"><ComponentRef Id="InstallerAssembly" /></Feature>\n    &|; s|Sequence="340\([12]\)">REMOVE="ALL"|Sequence="360\1">REMOVE="ALL" OR (\&amp;Tools=2 AND !Tools=3)|'
rollback_early='s/Sequence="400\([12]\)">NOT Installed/Sequence="390\1">NOT Installed/'
upgrade_late='s|<Property Id="REQUIRED_VERSION"|<Upgrade Id="6B1E4F53-2C7A-4E0B-9B57-3C1D2A8E4F10"><UpgradeVersion Minimum="0.0.1" Maximum="9.0.0" IncludeMaximum="no" Property="OLDERFOUND" /></Upgrade>\n    &|; s|<InstallExecuteSequence>|&\n      <FindRelatedProducts Sequence="25" />\n      <RemoveExistingProducts Sequence="6650" />|'

build sample '' && try sample 0 - "$CASES/sample.msi"
build uninstall-fails "$uninstall_fails" &&
  try uninstall-fails 1 '^uninstall-fails\.msi : error CUST3102: uninstall: the engine ended with 1603: .*"UninstallManaged" \(/action="-"\) ended with 1 before ManagedInstall' \
    "$CASES/uninstall-fails.msi"
# Permanent (16), and 64-bit (256) in an x64 package.
permanent=16
[ "$ARCH" = x86 ] || permanent=272
build leaves "$leaves" "UPDATE Component SET Attributes = $permanent WHERE Component = 'Payload'" && {
  try leaves-file 1 '^leaves\.msi : error CUST3104: uninstall: left the file "C:\\.*\\Custact Sample\\payload\.txt"$' "$CASES/leaves.msi"
  grep -qE '^leaves\.msi : error CUST3104: uninstall: left the key "HKLM\\Software\\Custact Sample Left"$' "$CASES/leaves-file.out" &&
    passed=$((passed + 1)) || fail leaves-key "no left key: $(grep CUST "$CASES/leaves-file.out")"
}
build assembly-in-feature "$tools_feature" &&
  try assembly-in-feature 1 '^assembly-in-feature\.msi : error CUST3103: remove-Tools: "UninstallManaged" \(/action="uninstall"\): the installer assembly "C:\\.*\\SampleInstaller\.dll" does not exist when the phase runs \(the stand-in.s check\)$' \
    "$CASES/assembly-in-feature.msi"
build rollback-early "$rollback_early" &&
  try rollback-early 1 '^rollback-early\.msi : error CUST3108: failed-install: "RollbackManaged" \(/action="rollback"\) ended with 1 before ManagedInstall .*comes before InstallFiles' \
    "$CASES/rollback-early.msi"
build upgrade-old "$upgrade_late" && build upgrade-new "$upgrade_late; s/Version=\"1.0.0\"/Version=\"1.0.1\"/" &&
  try upgrade-late 1 "^upgrade-new\.msi : error CUST3109: upgrade: the old version's uninstall phase ran after the new version's install phase" \
    "$CASES/upgrade-new.msi" --previous "$CASES/upgrade-old.msi"
# Its correct form: the old version removed before the new one is installed.
upgrade_early=$(sed 's/Sequence="6650"/Sequence="1450"/' <<<"$upgrade_late")
build early-old "$upgrade_early" && build early-new "$upgrade_early; s/Version=\"1.0.0\"/Version=\"1.0.1\"/" &&
  try upgrade-early 0 - "$CASES/early-new.msi" --previous "$CASES/early-old.msi"

# Rollback disabled: the failed install runs no rollback or commit phase and keeps what it made.
build rollback-disabled 's|<Property Id="REQUIRED_VERSION" Value="2.0.50727" />|&<Property Id="DISABLEROLLBACK" Value="1" />|' &&
  try rollback-disabled 0 "^rollback-disabled\.msi : note CUST3111: failed-install: the package sets DISABLEROLLBACK, so the engine runs no rollback or commit phase: an install that fails keeps what it made \([1-9][0-9]* file" \
    "$CASES/rollback-disabled.msi"

# Wine's start of cmd failing before anything runs, once and then every time (the same code
# serves both builds; the stand-in for wine is found on the path only for x86).
if [ "$ARCH" = x86 ] && [ -f "$CASES/sample.msi" ]; then
  mkdir -p "$CASES/failing-wine"
  printf '%s\n' '#!/bin/sh' \
    'if [ "$1" = msiexec ] && [ ! -e "$WINE_FAILS_MARK" ]; then [ -n "$WINE_FAILS_ALWAYS" ] || : >"$WINE_FAILS_MARK"; exit 1; fi' \
    'exec /usr/bin/wine "$@"' >"$CASES/failing-wine/wine"
  chmod +x "$CASES/failing-wine/wine"
  PATH=$CASES/failing-wine:$PATH WINE_FAILS_MARK=$CASES/failing-wine/failed WINE_FAILS_ALWAYS='' \
    try start-fails-once 0 - "$CASES/sample.msi"
  PATH=$CASES/failing-wine:$PATH WINE_FAILS_MARK=$CASES/failing-wine/none WINE_FAILS_ALWAYS=1 \
    try start-fails 3 '^try-package\.sh: Wine did not start msiexec, twice, so the package was not tried: run it again$' "$CASES/sample.msi"
fi

# Input it refuses, with a message and status 2.
printf 'not a package\n' >"$CASES/text.msi"
try not-a-package 2 "text\.msi\": not a package the engine can open" "$CASES/text.msi"
try missing-file 2 "no-such\.msi\": no such file" "$CASES/no-such.msi"
[ ! -f "$CASES/sample.msi" ] || head -c 4096 "$CASES/sample.msi" >"$CASES/damaged.msi"
try damaged-file 2 "damaged\.msi\": not a package the engine can open" "$CASES/damaged.msi"
CASE_ARCH=$OTHER_ARCH build other-architecture '' &&
  try other-architecture 2 "other-architecture\.msi\": a (64|32)-bit package .*: try it with(out)? --x64" "$CASES/other-architecture.msi"
build other-upgrade-code 's/UpgradeCode="[^"]*"/UpgradeCode="0B7C2E11-4A5D-4C3E-9F21-7E6D5C4B3A29"/' &&
  try other-upgrade-code 2 "other-upgrade-code\.msi\": its UpgradeCode .* is not the package's .*: no major upgrade" \
    "$CASES/sample.msi" --previous "$CASES/other-upgrade-code.msi"
try unknown-framework 2 "--frameworks: no stand-in for \"v9\.9\"" "$CASES/sample.msi" --frameworks v9.9

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
