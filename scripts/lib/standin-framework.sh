# Shell functions for a Wine prefix holding the stand-in .NET Framework, and for building and
# installing the sample package in it. Sourced by the demo and the end-to-end tests.
# Expects BUILD (the build folder) and PREFIX (the Wine prefix) to be set, and ARCH to x86 (the
# default), x64 or arm64: the build's architecture, which decides the framework root, the system
# folder and the registry view, as Windows does for a 32-bit or a 64-bit process on 64-bit Windows.
# For arm64, Wine is Debian's arm64 Wine under qemu, from ARM64_SYSROOT (scripts/setup.sh puts it
# in build/arm64-sysroot); under qemu the host's folders are out of sight, so every file the
# Windows side reads or writes lies in the prefix.

ARCH=${ARCH:-x86}
if [ "$ARCH" = x64 ] || [ "$ARCH" = arm64 ]; then
  STANDIN_ROOT='C:\windows\Microsoft.NET\Framework64\'
  SYSTEM_DIR='C:\windows\system32'
  PROGRAM_FILES='C:\Program Files'
  REGISTRY_VIEW=/reg:64
  if [ "$ARCH" = arm64 ]; then
    # Windows sets ProgramFiles64Folder on ARM64 too; Wine 8's installer sets it only on x64, so
    # there the folder falls back to the root of the target drive.
    PROGRAM_FILES='C:'
    ARM64_SYSROOT=${ARM64_SYSROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/arm64-sysroot}
    export PATH="$ARM64_SYSROOT/bin:$PATH"
  fi
else
  STANDIN_ROOT='C:\windows\Microsoft.NET\Framework\'
  SYSTEM_DIR='C:\windows\syswow64'
  PROGRAM_FILES='C:\Program Files (x86)'
  REGISTRY_VIEW=/reg:32
fi

# The Unix path of a path on the prefix's drive C:.
prefix_path() {
  local windows=${1#[Cc]:}
  printf '%s/drive_c%s' "$PREFIX" "${windows//\\//}"
}

# wine with the stand-in runtime loader preferred to Wine's own, unless WINEDLLOVERRIDES is set
# (to an empty value for none); WINE names another loader (Debian's wine starts Wine's own
# programs, msiexec among them, 32-bit; its wine64 starts them 64-bit).
prefix_wine() {
  WINEPREFIX=$PREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES-mscoree=n} \
    "${WINE:-wine}" "$@"
}

# prefix_pids PATTERN: the processes started in the prefix (by their WINEPREFIX; Wine starts its
# programs as no child of the one that asks) whose command line matches the extended pattern;
# never another run's, nor another build's.
prefix_pids() {
  local proc environ cmdline
  for proc in /proc/[0-9]*; do
    { mapfile -t -d '' environ <"$proc/environ" && mapfile -t -d '' cmdline <"$proc/cmdline"; } 2>/dev/null ||
      continue
    environ_in_prefix "${environ[@]}" && [[ "${cmdline[*]}" =~ $1 ]] && echo "${proc#/proc/}"
  done
}
environ_in_prefix() {
  local entry
  for entry; do [ "$entry" = "WINEPREFIX=$PREFIX" ] && return 0; done
  return 1
}

prefix_start() { bash "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh" start "$PREFIX"; }
prefix_stop() { bash "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh" stop "$PREFIX"; }

# framework_install NAME:MSCORLIB_VARIANT ...: a framework root with those directories, each
# with its mscorlib.dll and InstallUtilLib.dll, and the registry value in the build's view. The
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
  # The view the build's custom action reads: the 32-bit one for the 32-bit DLL.
  prefix_wine reg add 'HKLM\Software\Microsoft\.NETFramework' /v InstallRoot /t REG_SZ \
    /d "$STANDIN_ROOT" /f "$REGISTRY_VIEW" >/dev/null 2>&1
}

# loader_install: the stand-in runtime loader in the build's system folder.
# The system folder of a prefix copied from a template is hard-linked to it: the file is replaced,
# never written through.
loader_install() {
  rm -f "$(prefix_path "$SYSTEM_DIR\\mscoree.dll")"
  cp "$BUILD/fixtures/mscoree/full/mscoree.dll" "$(prefix_path "$SYSTEM_DIR\\mscoree.dll")"
}

# The rollback and commit actions' real types, which wixl drops.
PHASE_TYPES=(RollbackManaged=3329 CommitManaged=3585)

# package_build OUT.msi [SED-SCRIPT]: the sample package around the built DLL, for the build's
# platform, its source changed by the sed script when one is given.
package_build() {
  local packaging staging status=0
  packaging=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../packaging" && pwd)
  # A staging folder of the call's own, beside the build's other folders (a table's sources may
  # name them as ../NAME), so that packages are built side by side.
  staging=$(mktemp -d "$BUILD/package.XXXXXX") || return 1
  package_stage "$packaging" "$staging" "$@" || status=$?
  rm -rf "$staging"
  return $status
}
package_stage() {  # package_stage PACKAGING STAGING OUT.msi [SED-SCRIPT]
  local packaging=$1 staging=$2
  shift 2
  cp "$packaging/payload.txt" "$packaging/SampleInstaller.dll" "$BUILD/custact.dll" "$staging/"
  # wixl knows no ARM64: the arm64 package is built as an x64 one and marked Arm64 afterwards;
  # Windows Installer wants 500 or more as its installer version.
  local platform=$ARCH arm64_version=''
  if [ "$ARCH" = arm64 ]; then
    platform=x64
    arm64_version='s/InstallerVersion="[0-9]*"/InstallerVersion="500"/'
  fi
  sed -e "${2:-}" -e "$arm64_version" "$packaging/sample.wxs" >"$staging/sample.wxs"
  (cd "$staging" && wixl -a "$platform" -D Platform="$platform" -o sample.msi sample.wxs &&
     bash "$packaging/fix-wixl-types.sh" sample.msi "${PHASE_TYPES[@]}")
  if [ "$ARCH" = arm64 ]; then summary_template_set "$staging/sample.msi" 'Arm64;1033' || return 1; fi
  mv "$staging/sample.msi" "$1"
}

# summary_template_set PACKAGE.msi TEMPLATE: msibuild sets the template together with the
# subject and author, which it is given back as they are.
summary_template_set() {
  local info subject author
  info=$(msiinfo suminfo "$1") || return 1
  subject=$(sed -n 's/^Subject: //p' <<<"$info")
  author=$(sed -n 's/^Author: //p' <<<"$info")
  msibuild "$1" -s "$subject" "$author" "$2" &&
    [ "$(msiinfo suminfo "$1" | sed -n 's/^Template: //p')" = "$2" ]
}

# msiexec_run ARGS...: msiexec's own exit status, as the shell sees it (cut to 8 bits).
msiexec_run() {
  local status=0
  prefix_wine msiexec "$@" >/dev/null 2>&1 || status=$?
  return $status
}
