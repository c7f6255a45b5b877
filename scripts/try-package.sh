#!/usr/bin/env bash
# Installs your package for real, with Wine's msiexec and the stand-in .NET Framework, in every
# scenario an author meets, and reports what each phase of custact.dll got and did:
#   try-package.sh [--x64] PACKAGE.msi [--previous OLD.msi] [--frameworks LIST] [--json FILE] [--keep]
# LIST: the framework directories that exist, comma-separated (default v2.0.50727,v4.0.30319).
# Exit 0: every scenario ends as an author needs; 1: one does not; 2: no package the engine can
# open, or the machine lacks what the script needs; 3: the script's own fault.
# Each try starts from a copy of a clean prefix made once per machine in the cache folder
# (CUSTACT_TRY_CACHE, default ~/.cache/custact-try).
set -uo pipefail
trap 'echo "try-package.sh: internal error at line $LINENO" >&2; exit 3' ERR
set -E
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  echo "usage: try-package.sh [--x64] PACKAGE.msi [--previous OLD.msi] [--frameworks LIST] [--json FILE] [--keep]"
  echo "LIST: the framework directories that exist, comma-separated (default v2.0.50727,v4.0.30319)"
}
refuse() { echo "try-package.sh: $*" >&2; exit 2; }
# A usage error: what could not be taken (shell-quoted, so that it stays on its line), and where
# the usage is.
cannot_take() { refuse "$*"$'\n'"try-package.sh: see try-package.sh --help"; }

ARCH=x86 package='' previous='' frameworks=v2.0.50727,v4.0.30319 json='' keep=''
while [ $# -gt 0 ]; do
  case $1 in
    --help | -h) usage; exit 0 ;;
    --x64) ARCH=x64 ;;
    --previous | --frameworks | --json)
      [ $# -ge 2 ] || cannot_take "$1 needs a value"
      case $1 in
        --previous) previous=$2 ;;
        --frameworks) frameworks=$2 ;;
        --json) json=$2 ;;
      esac
      shift ;;
    --keep) keep=1 ;;
    -*) cannot_take "cannot take ${1@Q}: no such option" ;;
    *) [ -z "$package" ] || cannot_take "cannot take ${1@Q}: one PACKAGE.msi is tried at a time"; package=$1 ;;
  esac
  shift
done
[ -n "$package" ] || { usage >&2; exit 2; }

# What the machine needs: Debian's wine (with wine64 for the 64-bit prefix) and msitools.
command -v wine >/dev/null && [ -x /usr/lib/wine/wine64 ] ||
  refuse "Wine is missing: install Debian's wine, wine32:i386 and wine64 (apt-get install wine wine32:i386 wine64)"
command -v msiinfo >/dev/null || refuse "msitools is missing: install Debian's msitools (apt-get install msitools)"

# The stand-ins: beside this script in the release, in the build folder in a clone.
if [ -d "$here/$ARCH/fixtures" ]; then
  BUILD=$here/$ARCH
else
  BUILD=$(cd "$here/.." && pwd)/build/$ARCH
  [ -f "$BUILD/fixtures/installutil/full/InstallUtilLib.dll" ] ||
    (cd "$here/.." && { [ -f "build/$ARCH/CMakeCache.txt" ] || cmake --preset "$ARCH" >/dev/null; } &&
       cmake --build --preset "$ARCH" --target standins >/dev/null) ||
    refuse "no stand-ins for $ARCH: build them with cmake --build --preset $ARCH --target standins"
fi
PREFIX=''
source "$here/lib/standin-framework.sh"
source "$here/lib/try-report.sh"

# package_facts FILE LABEL: refuses what the engine cannot open or what --x64 does not say.
package_facts() {
  [ -f "$1" ] || refuse "$1: no such file"
  local info template
  info=$(msiinfo suminfo "$1" 2>/dev/null) && msiinfo export "$1" Property >/dev/null 2>&1 ||
    refuse "$1: not a package the engine can open (msiinfo cannot read it)"
  template=$(sed -n 's/^Template: //p' <<<"$info" | tr -d '\r')
  case ${template%%;*}:$ARCH in
    Intel:x86 | x64:x64) ;;
    x64:x86) refuse "$1: a 64-bit package (template $template): try it with --x64" ;;
    Intel:x64) refuse "$1: a 32-bit package (template $template): try it without --x64" ;;
    *) refuse "$1: its platform (template $template) is not tried here" ;;
  esac
}
property_of() { msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name { print $2 }'; }
package_facts "$package"
package=$(cd "$(dirname "$package")" && pwd)/$(basename "$package")
if [ -n "$previous" ]; then
  package_facts "$previous"
  previous=$(cd "$(dirname "$previous")" && pwd)/$(basename "$previous")
  [ "$(property_of "$previous" UpgradeCode)" = "$(property_of "$package" UpgradeCode)" ] ||
    refuse "$previous: its UpgradeCode $(property_of "$previous" UpgradeCode) is not the package's $(property_of "$package" UpgradeCode): no major upgrade"
fi

# The framework directories asked for, each with its stand-in mscorlib.dll version.
declare -A VARIANT=([v2.0.50727]=fv_2_0_50727_42 [v4.0.30319]=fv_4_0_30319_1)
IFS=, read -r -a wanted <<<"$frameworks"
accept=''
for name in "${wanted[@]}"; do
  [ -n "${VARIANT[$name]:-}" ] || refuse "--frameworks: no stand-in for $name (there are ${!VARIANT[*]})"
  accept+="$name|"
done

# The template: a fresh 64-bit prefix with the stand-in framework and runtime loader, made once
# for these stand-ins and this Wine.
cache=$(realpath -m "${CUSTACT_TRY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/custact-try}")
stamp=$( { wine --version; cat "$BUILD/fixtures/mscoree/full/mscoree.dll" \
  "$BUILD/fixtures/installutil/full/InstallUtilLib.dll" \
  "$BUILD"/fixtures/mscorlib/fv_{2_0_50727_42,4_0_30319_1}/mscorlib.dll; } | sha256sum | cut -c1-16)
TEMPLATE=$cache/template-$ARCH-$stamp
template_make() {
  local making=$TEMPLATE.making.$$
  echo "Making the clean prefix once, in $TEMPLATE (about 20 s)..."
  mkdir -p "$cache"
  rm -rf "$making"
  bash "$here/lib/wine-prefix.sh" make "$making" </dev/null >/dev/null 2>&1 ||
    { rm -rf "$making"; refuse "Wine could not make a prefix in $making"; }
  PREFIX=$making
  WINEPREFIX=$making wineserver -p </dev/null >/dev/null 2>&1
  framework_install "v2.0.50727:${VARIANT[v2.0.50727]}" "v4.0.30319:${VARIANT[v4.0.30319]}" </dev/null
  loader_install
  WINEPREFIX=$making wineserver -k >/dev/null 2>&1
  WINEPREFIX=$making wineserver -w >/dev/null 2>&1
  touch "$making/.made"
  # A template for other stand-ins or another Wine is of no more use.
  local old
  for old in "$cache/template-$ARCH-"*; do [ "$old" = "$making" ] || rm -rf "$old"; done
  mv "$making" "$TEMPLATE" 2>/dev/null || rm -rf "$making"
}
[ -f "$TEMPLATE/.made" ] || template_make

work=$(mktemp -d "${TMPDIR:-/tmp}/custact-try.XXXXXX")
servers=()
finish() {
  local prefix stops=()
  # All at once: each stop waits for its server to end.
  for prefix in "${servers[@]}"; do
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 &
    stops+=($!)
  done
  wait "${stops[@]}"
  for prefix in "${servers[@]}"; do WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1; done
  if [ -n "$keep" ]; then echo "Kept the prefixes and logs in $work"; else rm -rf "$work"; fi
}
trap finish EXIT

# prefix_copy NAME: a prefix from the template, as wine-prefix.sh copies one; a package that
# rewrites one of Wine's own libraries in place shows as a changed template, which is then made
# again next time.
prefix_copy() {
  local copy_started
  copy_started=$(date +%s.%N)
  PREFIX=$work/$1
  bash "$here/lib/wine-prefix.sh" copy "$TEMPLATE" "$PREFIX"
  # Only the framework directories asked for.
  local root directory
  root=$(prefix_path "$STANDIN_ROOT")
  for directory in "$root"/*; do
    [[ "|$accept" == *"|${directory##*/}|"* ]] || rm -rf "$directory"
  done
  mkdir -p "$PREFIX/drive_c/try"
  printf '@msiexec %%*\r\n@echo result=%%ERRORLEVEL%%\r\n' >"$PREFIX/drive_c/try/msiexec.cmd"
  copies+=("$(elapsed "$copy_started")")
  WINEPREFIX=$PREFIX wineserver -p </dev/null >/dev/null 2>&1
  servers+=("$PREFIX")
}
copies=()
elapsed() { awk -v from="$1" -v to="$(date +%s.%N)" 'BEGIN { printf "%.2f", to - from }'; }

# What the package's actions run on: the 64-bit msiexec for a 64-bit package.
WINE=wine
[ "$ARCH" = x86 ] || WINE=/usr/lib/wine/wine64

# msiexec_try NAME ARGS...: msiexec with its verbose log and the stand-ins' record in the prefix's
# C:\try, named for the scenario; its full result (Wine's log holds none, and msiexec's status
# reaches the shell cut to 8 bits) from cmd's ERRORLEVEL, into `result`.
msiexec_try() {
  local name=$1 out run_started attempt
  shift
  run_started=$(date +%s.%N)
  # On a busy machine Wine's start of cmd sometimes fails before anything runs: no log, no
  # result. That is no run of the package, so it is made once more.
  for attempt in 1 2; do
    out=$(STANDIN_INSTALL_LOG="C:\\try\\$name.record" STANDIN_ACCEPT=$accept STANDIN_CHECK_ARGUMENTS=1 \
      WINE=$WINE prefix_wine cmd /c 'C:\try\msiexec.cmd' "$@" /qn /l*v "C:\\try\\$name.log" </dev/null 2>/dev/null | tr -d '\r') || true
    [ ! -e "$PREFIX/drive_c/try/$name.log" ] || break
    [ "$attempt" = 1 ] || {
      echo "try-package.sh: Wine did not start msiexec, twice, so the package was not tried: run it again" >&2
      exit 3
    }
  done
  result=$(sed -n 's/^result=//p' <<<"$out" | tail -n 1)
  [ -n "$result" ] || result=unknown
  touch "$PREFIX/drive_c/try/$name.record"
  scenario_add "$name" "$result" "$PREFIX/drive_c/try/$name.log" "$PREFIX/drive_c/try/$name.record" \
    "$(elapsed "$run_started")"
}
z_path() { local path=${1//\//\\}; printf 'Z:%s' "$path"; }

# The files and folders on drive C: outside what the engine and this script keep for themselves.
snapshot() {
  (cd "$PREFIX/drive_c" && find . -path ./try -prune -o -path ./windows/Installer -prune -o \
     -path ./windows/temp -prune -o -path ./users -prune -o -path ./windows/Microsoft.NET -prune -o \
     -path ./windows/logs -prune -o -print | sed 's|^\.|C:|; s|/|\\|g' | LC_ALL=C sort)
}
# left_behind NAME BEFORE PACKAGE: what the package left after NAME, against the snapshot BEFORE.
left_behind() {
  local item held
  held=$(created_folder_paths "$3" "$PREFIX/drive_c/try/$1.log")
  while IFS= read -r item; do
    if [ -d "$(prefix_path "$item")" ]; then
      scenario_left "$1" folder "$item"
      if [ -z "$(ls -A "$(prefix_path "$item")")" ] && grep -qixF "$item" <<<"$held"; then
        printf '%s\t%s\n' "$1" "$item" >>"$work/wine-left.tsv"
      fi
    else
      scenario_left "$1" file "$item"
    fi
  done < <(LC_ALL=C comm -13 "$2" <(snapshot))
  while IFS= read -r item; do
    if WINE=$WINE prefix_wine reg query "$item" </dev/null >/dev/null 2>&1; then scenario_left "$1" key "$item"; fi
  done < <(package_keys "$3")
}
# created_folder_paths PACKAGE LOG: the folders CreateFolder rows make and the folders that hold
# them, as the scenario's session resolved them (the last value its log gives each folder's
# property): Wine's uninstall leaves such a folder behind, emptied.
created_folder_paths() {
  local made
  made=$(msiinfo export "$1" CreateFolder 2>/dev/null | tr -d '\r' | awk -F '\t' 'NR > 3 { print $1 }' | paste -sd ' ')
  [ -n "$made" ] || return 0
  made=$(msiinfo export "$1" Directory | tr -d '\r' | awk -F '\t' -v made="$made" '
    NR > 3 { parent[$1] = $2 }
    END { n = split(made, m, " "); for (i = 1; i <= n; i++) { print m[i]; print parent[m[i]] } }' | paste -sd ' ')
  tr -d '\r' 2>/dev/null <"$2" | awk -v made="$made" '
    BEGIN { n = split(made, m, " "); for (i = 1; i <= n; i++) wanted[m[i]] = 1 }
    /^Property\(S\): / { p = substr($0, 14); key = p; sub(/ = .*/, "", key)
      if (key in wanted) { sub(/^[^=]* = /, "", p); sub(/\\$/, "", p); path[key] = p } }
    END { for (key in path) print path[key] }'
}
# The registry keys the package writes, and the product's own entry, read by the reg of the
# package's bitness: its registry view.
package_keys() {
  msiinfo export "$1" Registry 2>/dev/null | tr -d '\r' | awk -F '\t' '
    NR > 3 { root = $2 == 0 ? "HKCR" : $2 == 1 ? "HKCU" : $2 == 3 ? "HKU" : "HKLM"; print root "\\" $3 }' |
    LC_ALL=C sort -u
  printf 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%s\n' "$(property_of "$1" ProductCode)"
}

report_begin "$package" "$ARCH" "$frameworks" "$previous"
echo "Trying $(basename "$package") ($ARCH) in $work..."
started=$(date +%s.%N)
prefix_copy main
msi=$(z_path "$package")
snapshot >"$work/before.txt"
msiexec_try install /i "$msi"
if [ "$result" = 0 ]; then
  msiexec_try repair /i "$msi" REINSTALL=ALL REINSTALLMODE=omus
  for feature in $(removable_features "$package"); do
    msiexec_try "remove-$feature" /i "$msi" "REMOVE=$feature"
    msiexec_try "add-$feature" /i "$msi" "ADDLOCAL=$feature"
  done
  msiexec_try uninstall /x "$msi"
  left_behind uninstall "$work/before.txt" "$package"
fi

# A failing install on a fresh prefix: the install phase fails, and the engine rolls back.
prefix_copy failed
snapshot >"$work/before-failed.txt"
STANDIN_RESULT=1603 STANDIN_RESULT_PHASE=install msiexec_try failed-install /i "$msi"
left_behind failed-install "$work/before-failed.txt" "$package"

if [ -n "$previous" ]; then
  prefix_copy upgrade
  msiexec_try previous-install /i "$(z_path "$previous")"
  msiexec_try upgrade /i "$msi"
fi
[ -z "$(find "$TEMPLATE" -newer "$TEMPLATE/.made" -type f -print -quit)" ] ||
  { echo "The try changed the template's files: it is made again next time."; rm -rf "$TEMPLATE"; }
report_end "$(elapsed "$started")" "$json" "${copies[*]}"
