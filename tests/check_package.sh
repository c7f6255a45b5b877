#!/usr/bin/env bash
# custact-check package against the sample and against one variant of it per authoring mistake,
# each built with wixl: the sample is clean, and each variant shows exactly its own finding.
#   check_package.sh BUILD x86|x64 PREFIX
set -uo pipefail
BUILD=$(cd "$1" && pwd)
ARCH=$2
PREFIX=$3
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
work=$BUILD/check-package
rm -rf "$work"
mkdir -p "$work"
cp "$SOURCE/packaging/payload.txt" "$BUILD/custact.dll" "$work/"
cp "$SOURCE/packaging/sample.wxs" "$work/base.wxs"

passed=0
failed=0
# variant NAME EXPECTED-STATUS EXPECTED-FINDING SED-SCRIPT: builds the sample changed by the sed
# script and checks the tool's status and its one finding ("" for none).
variant() {
  local name=$1 status=$2 expected=$3 script=$4 findings actual
  sed -e "$script" "$work/base.wxs" >"$work/$name.wxs"
  if ! (cd "$work" && wixl -a "$ARCH" -D Platform="$ARCH" -o "$name.msi" "$name.wxs" 2>/dev/null); then
    echo "FAIL [$name] wixl could not build the variant"
    failed=$((failed + 1))
    return
  fi
  actual=0
  findings=$(bash "$SOURCE/cmake/wine-run.sh" "$PREFIX" "$BUILD/custact-check.exe" package \
    "Z:${work//\//\\}\\$name.msi" | tr -d '\r' | grep -E '^(error|warning): ') || true
  bash "$SOURCE/cmake/wine-run.sh" "$PREFIX" "$BUILD/custact-check.exe" package \
    "Z:${work//\//\\}\\$name.msi" >/dev/null || actual=$?
  if [ "$actual" -ne "$status" ]; then
    echo "FAIL [$name] status $actual, expected $status"
    failed=$((failed + 1))
  elif [ -z "$expected" ] && [ -n "$findings" ]; then
    echo "FAIL [$name] expected no finding, got: $findings"
    failed=$((failed + 1))
  elif [ -n "$expected" ] && { [ "$(wc -l <<<"$findings")" -ne 1 ] || ! grep -qE -- "$expected" <<<"$findings"; }; then
    echo "FAIL [$name] expected one finding matching '$expected', got: $findings"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
}

variant sample 0 '' ''
variant immediate 1 '^error: InstallManaged: it is not deferred' \
  's/Execute="deferred" Impersonate="no"/Execute="immediate" Impersonate="no"/'
variant no-setter 1 '^error: InstallManaged: no property-setting action \(type 51\) sets' \
  '/<CustomAction Id="SetInstallManaged"/,/\/>/d; /Action="SetInstallManaged"/d'
variant setter-after 1 '^error: InstallManaged: no property-setting action for it is sequenced before it' \
  's/Action="SetInstallManaged" Sequence="4001"/Action="SetInstallManaged" Sequence="4003"/'
variant outside 1 '^error: InstallManaged: it is sequenced at 6700, outside InstallInitialize' \
  's/Action="InstallManaged" Sequence="4002"/Action="InstallManaged" Sequence="6700"/; s/Action="SetInstallManaged" Sequence="4001"/Action="SetInstallManaged" Sequence="6699"/'
variant not-a-dll 1 '^error: InstallManaged: the Binary entry CustactDll is not a DLL that exports' \
  's/<Binary Id="CustactDll" SourceFile="custact.dll"/<Binary Id="CustactDll" SourceFile="payload.txt"/'
variant unquoted 0 '^warning: InstallManaged: the last argument \[INSTALLDIR\]payload.config holds a reference outside double quotes' \
  's/&quot;\[INSTALLDIR\]payload.config&quot;/[INSTALLDIR]payload.config/'
variant no-reqversion 0 '^warning: InstallManaged: the action data has no /reqversion= option' \
  's|/reqversion=\[REQUIRED_VERSION\] ||'
variant leading-v 0 '^warning: InstallManaged: /reqversion= gives "v2.0.50727", not three dot-separated numbers' \
  's/<Property Id="REQUIRED_VERSION" Value="2.0.50727"/<Property Id="REQUIRED_VERSION" Value="v2.0.50727"/'
variant installed-file 0 '^warning: InstallManaged: the configuration file \[INSTALLDIR\]payload.txt is a file the package installs' \
  's/\[INSTALLDIR\]payload.config/[INSTALLDIR]payload.txt/'
variant before-files 0 '^warning: InstallManaged: the configuration file goes into \[INSTALLDIR\], a folder the package creates, but the action runs at 3999, before InstallFiles \(4000\)' \
  's/Action="InstallManaged" Sequence="4002"/Action="InstallManaged" Sequence="3999"/; s/Action="SetInstallManaged" Sequence="4001"/Action="SetInstallManaged" Sequence="3998"/'
variant impersonated 0 '^warning: InstallManaged: it runs impersonated' \
  's/Execute="deferred" Impersonate="no"/Execute="deferred" Impersonate="yes"/'

status=0
bash "$SOURCE/cmake/wine-run.sh" "$PREFIX" "$BUILD/custact-check.exe" package 'Z:\no\such.msi' \
  >/dev/null 2>&1 || status=$?
if [ "$status" -eq 2 ]; then passed=$((passed + 1)); else echo "FAIL [missing] status $status"; failed=$((failed + 1)); fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
