# Shell functions for a Wine prefix holding the stand-in .NET Framework, and for building and
# installing the sample package in it. Sourced by the demo and the end-to-end tests.
# Expects BUILD (the build folder) and PREFIX (the Wine prefix) to be set.

STANDIN_ROOT='C:\windows\Microsoft.NET\Framework\'

# The Unix path of a path on the prefix's drive C:.
prefix_path() {
  local windows=${1#[Cc]:}
  printf '%s/drive_c%s' "$PREFIX" "${windows//\\//}"
}

# wine with the stand-in runtime loader preferred to Wine's own, unless WINEDLLOVERRIDES is set
# (to an empty value for none).
prefix_wine() {
  WINEPREFIX=$PREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES-mscoree=n} \
    wine "$@"
}

prefix_start() { bash "$(dirname "${BASH_SOURCE[0]}")/../../cmake/wine-prefix.sh" start "$PREFIX"; }
prefix_stop() { bash "$(dirname "${BASH_SOURCE[0]}")/../../cmake/wine-prefix.sh" stop "$PREFIX"; }

# framework_install NAME:MSCORLIB_VARIANT ...: a framework root with those directories, each
# with its mscorlib.dll and InstallUtilLib.dll, and the registry value in the 32-bit view. The
# runtime loader stays Wine's own until loader_install.
framework_install() {
  local root entry name variant
  root=$(prefix_path "$STANDIN_ROOT")
  rm -rf "$root"
  mkdir -p "$root"
  for entry in "$@"; do
    name=${entry%%:*}
    variant=${entry#*:}
    mkdir -p "$root/$name"
    cp "$BUILD/fixtures/mscorlib/$variant/mscorlib.dll" "$root/$name/"
    cp "$BUILD/fixtures/installutil/full/InstallUtilLib.dll" "$root/$name/"
  done
  # The 32-bit reg.exe writes the 32-bit view, which the 32-bit custom action reads.
  prefix_wine 'C:\windows\syswow64\reg.exe' add 'HKLM\Software\Microsoft\.NETFramework' \
    /v InstallRoot /t REG_SZ /d "$STANDIN_ROOT" /f >/dev/null 2>&1
}

# loader_install: the stand-in runtime loader in the 32-bit system folder.
loader_install() {
  cp "$BUILD/fixtures/mscoree/full/mscoree.dll" "$(prefix_path 'C:\windows\syswow64\mscoree.dll')"
}

# package_build OUT.msi: the sample package around the built DLL.
package_build() {
  local packaging staging
  packaging=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../packaging" && pwd)
  staging=$BUILD/package
  rm -rf "$staging"
  mkdir -p "$staging"
  cp "$packaging/sample.wxs" "$packaging/payload.txt" "$BUILD/custact.dll" "$staging/"
  (cd "$staging" && wixl -o sample.msi sample.wxs)
  mv "$staging/sample.msi" "$1"
}

# msiexec_run ARGS...: msiexec's own exit status, as the shell sees it (cut to 8 bits).
msiexec_run() {
  local status=0
  prefix_wine msiexec "$@" >/dev/null 2>&1 || status=$?
  return $status
}
