#!/usr/bin/env bash
# Installs your package for real, with Wine's msiexec and the stand-in .NET Framework, in every
# scenario an author meets, and reports what each phase of custact.dll got and did:
#   try-package.sh [--x64] PACKAGE.msi [--previous OLD.msi] [--frameworks LIST] [--json FILE] [--keep]
#                  [--timeout S]
# LIST: the framework directories that exist, comma-separated (default v2.0.50727,v4.0.30319).
# S: how long one msiexec run may take (default 300).
# Exit 0: every scenario ends as an author needs; 1: one does not; 2: no package the engine can
# open, input refused, or the machine lacks what the script needs; 3: the script's own fault;
# 129, 130, 143: ended by a hangup, an interrupt or SIGTERM, with no verdict.
# Each try starts from a copy of a clean prefix made once per machine in the cache folder
# (CUSTACT_TRY_CACHE, default ~/.cache/custact-try). The package runs as code on this machine:
# the prefixes map no host folder, but Wine is no sandbox.
set -uo pipefail
trap 'echo "try-package.sh: internal error at line $LINENO" >&2; exit 3' ERR
set -E
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  echo "usage: try-package.sh [--x64] PACKAGE.msi [--previous OLD.msi] [--frameworks LIST] [--json FILE] [--keep] [--timeout S]"
  echo "LIST: the framework directories that exist, comma-separated (default v2.0.50727,v4.0.30319)"
  echo "S: the limit for each msiexec run, in seconds (default 300)"
}
refuse() { echo "try-package.sh: $*" >&2; exit 2; }
# A usage error: what could not be taken (shell-quoted, so that it stays on its line), and where
# the usage is.
cannot_take() { refuse "$*"$'\n'"try-package.sh: see try-package.sh --help"; }
# shown TEXT: text from the package or the command line, quoted, with what could start a line,
# hide text or reorder it, and a space before "error" or "warning", written by number
# (<U+202E>), as custact-check writes it: no line of the try reads as a finding it did not make.
shown() {
  printf '%s' "$1" | perl -0777 -pe 'utf8::decode($_);
    s/[\x00-\x1f\x7f-\x9f\x{200e}\x{200f}\x{2028}-\x{202e}\x{2066}-\x{2069}]| (?=(?i)error|warning)/sprintf("<U+%04X>", ord $&)/ge;
    $_ = qq("$_"); utf8::encode($_)'
}

ARCH=x86 package='' previous='' frameworks=v2.0.50727,v4.0.30319 json='' keep='' limit=300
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
    --timeout) [ $# -ge 2 ] || cannot_take "$1 needs a value"; limit=$2; shift ;;
    -*) cannot_take "cannot take ${1@Q}: no such option" ;;
    *) [ -z "$package" ] || cannot_take "cannot take ${1@Q}: one PACKAGE.msi is tried at a time"; package=$1 ;;
  esac
  shift
done
[ -n "$package" ] || { usage >&2; exit 2; }
[[ $limit =~ ^[1-9][0-9]*$ ]] || refuse "--timeout: $(shown "$limit") is no whole number of seconds"

# What the machine needs: Debian's wine (with wine64 for the 64-bit prefix), msitools and openssl.
command -v wine >/dev/null && [ -x /usr/lib/wine/wine64 ] ||
  refuse "Wine is missing: install Debian's wine, wine32:i386 and wine64 (apt-get install wine wine32:i386 wine64)"
command -v msiinfo >/dev/null || refuse "msitools is missing: install Debian's msitools (apt-get install msitools)"
command -v openssl >/dev/null || refuse "openssl is missing: install Debian's openssl (apt-get install openssl)"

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

# package_facts FILE: refuses what the engine cannot open, what --x64 does not say, and files
# the package needs that are not its own or a cabinet beside it.
package_facts() {
  [ -f "$1" ] || refuse "$(shown "$1"): no such file"
  local info template
  info=$(msiinfo suminfo "$1" 2>/dev/null) && msiinfo export "$1" Property >/dev/null 2>&1 ||
    refuse "$(shown "$1"): not a package the engine can open (msiinfo cannot read it)"
  template=$(sed -n 's/^Template: //p' <<<"$info" | tr -d '\r')
  case ${template%%;*}:$ARCH in
    Intel:x86 | x64:x64) ;;
    x64:x86) refuse "$(shown "$1"): a 64-bit package (template $(shown "$template")): try it with --x64" ;;
    Intel:x64) refuse "$(shown "$1"): a 32-bit package (template $(shown "$template")): try it without --x64" ;;
    *) refuse "$(shown "$1"): its platform (template $(shown "$template")) is not tried here" ;;
  esac
  local cabinet
  while IFS= read -r cabinet; do
    [[ $cabinet =~ ^[^/\\:]+$ && $cabinet != . && $cabinet != .. ]] ||
      refuse "$(shown "$1"): its cabinet $(shown "$cabinet") is no file name beside it"
  done < <(cabinets_of "$1")
  ! uncompressed "$1" "$(sed -n 's/^Source: \([0-9]*\).*/\1/p' <<<"$info")" ||
    refuse "$(shown "$1"): files of it lie uncompressed beside it: the try takes a package whose files are in its cabinets"
}
property_of() { msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name { print $2 }'; }
# The cabinets that are files beside the package, not its own streams.
cabinets_of() {
  msiinfo export "$1" Media | tr -d '\r' | awk -F '\t' 'NR > 3 && $4 != "" && substr($4, 1, 1) != "#" { print $4 }'
}
# uncompressed PACKAGE WORD-COUNT: whether a file of it is a source file beside it.
uncompressed() {
  msiinfo export "$1" File 2>/dev/null | tr -d '\r' | awk -F '\t' -v compressed=$((${2:-0} & 2)) '
    NR > 3 { never = int($7 / 8192) % 2; always = int($7 / 16384) % 2; if (never || (!always && !compressed)) found = 1 }
    END { exit !found }'
}
package_facts "$package"
package=$(cd "$(dirname "$package")" && pwd)/$(basename "$package")
if [ -n "$previous" ]; then
  package_facts "$previous"
  previous=$(cd "$(dirname "$previous")" && pwd)/$(basename "$previous")
  [ ! "$previous" -ef "$package" ] || refuse "--previous $(shown "$previous"): the package itself"
  [ "$(property_of "$previous" ProductCode)" != "$(property_of "$package" ProductCode)" ] ||
    refuse "--previous $(shown "$previous"): the package's own ProductCode $(shown "$(property_of "$package" ProductCode)"): no major upgrade"
  [ "$(property_of "$previous" UpgradeCode)" = "$(property_of "$package" UpgradeCode)" ] ||
    refuse "$(shown "$previous"): its UpgradeCode $(shown "$(property_of "$previous" UpgradeCode)") is not the package's $(shown "$(property_of "$package" UpgradeCode)"): no major upgrade"
fi
# --json names no input and no folder.
if [ -n "$json" ]; then
  [ ! -d "$json" ] || refuse "--json $(shown "$json"): a folder"
  for input in "$package" "$previous"; do
    [ -z "$input" ] || [ ! "$json" -ef "$input" ] || refuse "--json $(shown "$json"): the input $(shown "$input")"
    [ -z "$input" ] || while IFS= read -r cabinet; do
      [ ! "$json" -ef "$(dirname "$input")/$cabinet" ] || refuse "--json $(shown "$json"): the input $(shown "$(dirname "$input")/$cabinet")"
    done < <(cabinets_of "$input")
  done
fi
# Feature names reach msiexec's command line: only identifiers, as the engine names them.
for feature in $(removable_features "$package"); do
  [[ $feature =~ ^[A-Za-z_][A-Za-z0-9_.]*$ ]] || refuse "$(shown "$package"): its feature $(shown "$feature") is no identifier"
done

# The framework directories asked for, each with its stand-in mscorlib.dll version.
declare -A VARIANT=([v2.0.50727]=fv_2_0_50727_42 [v4.0.30319]=fv_4_0_30319_1)
IFS=, read -r -a wanted <<<"$frameworks"
accept=''
for name in "${wanted[@]}"; do
  [ -n "${VARIANT[$name]:-}" ] || refuse "--frameworks: no stand-in for $(shown "$name") (there are ${!VARIANT[*]})"
  accept+="$name|"
done

# waiting OUTPUT COMMAND...: a long step, in the background, waited for, in a process group of
# its own, so that a signal ends the try at once and ends the step with it; its output goes to
# OUTPUT (written over in place), so that the try's own lines stay where they go.
child=''
waiting() {
  setsid "${@:2}" </dev/null 1<>"$1" 2>&1 &
  child=$!
  local status=0
  wait "$child" || status=$?
  child=''
  return $status
}
ended() {
  trap '' INT TERM HUP
  trap - ERR
  [ -z "$child" ] || kill -KILL -- "-$child" 2>/dev/null
  echo "try-package.sh: ended by $2, with no verdict" >&2
  exit "$1"
}
trap 'ended 130 "an interrupt"' INT
trap 'ended 143 SIGTERM' TERM
trap 'ended 129 "a hangup"' HUP

# The template: a fresh 64-bit prefix with the stand-in framework and runtime loader, made once
# for these stand-ins and this Wine. The cache's lock is shared while a template is checked
# and copied, exclusive while one is made or removed; no Wine process holds it.
cache=$(realpath -m "${CUSTACT_TRY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/custact-try}")
stamp=$( { wine --version; cat "$BUILD/fixtures/mscoree/full/mscoree.dll" \
  "$BUILD/fixtures/installutil/full/InstallUtilLib.dll" \
  "$BUILD"/fixtures/mscorlib/fv_{2_0_50727_42,4_0_30319_1}/mscorlib.dll; } | sha256sum | cut -c1-16)
TEMPLATE=$cache/template-$ARCH-$stamp
making='' lock=''
# A step's reason for failing, in a file whose room is taken at the start and written over in
# place (<>), so that it holds the reason on a full disk too.
failure=$(mktemp) && head -c 65536 /dev/zero >"$failure" || refuse "no room for a temporary file in $(shown "${TMPDIR:-/tmp}")"
trap 'rm -f "$failure"' EXIT
because() { tr -d '\0' <"$failure" | sed -n '/./{s/^[^:]*: line [0-9]*: //;p;q}' | cut -c1-300; }
{ mkdir -p "$cache" && : >>"$cache/lock"; } 2<>"$failure" ||
  refuse "the cache $(shown "$cache") cannot be written: $(because)"
lock_take() { exec {lock}<"$cache/lock"; waiting /dev/null flock "$1" "$lock"; }
lock_drop() { exec {lock}<&-; lock=''; }
# What the template's system folders hold, made with it: a prefix links those files, and a
# package that writes one in place writes the template's.
manifest() {
  (cd "$1/drive_c/windows" && find system32 syswow64 winsxs -type f -print0 |
     xargs -0 -r -P "$(nproc)" -n 64 stdbuf -oL openssl dgst -sha256 -r | LC_ALL=C sort -k 2)
}
template_unchanged() { [ -f "$TEMPLATE/.made" ] && manifest "$TEMPLATE" | cmp -s - "$TEMPLATE/.manifest"; }
# template_make: under the exclusive lock, in a folder of its own, renamed into place whole once
# every step has ended. Then what a dead try left half made and the templates of other stand-ins
# or another Wine are removed (no try copies them while the lock is held); what a live try is
# making is left alone.
template_make() {
  lock_drop
  lock_take -x
  if ! template_unchanged; then
    if [ -f "$TEMPLATE/.manifest" ]; then
      echo "The clean prefix's system files changed since it was made (a package wrote one through a link): it is made again."
    fi
    echo "Making the clean prefix once, in $(shown "$TEMPLATE") (about 20 s)..."
    making=$TEMPLATE.making.$$
    local variants=() name
    for name in "${!VARIANT[@]}"; do variants+=("$name:${VARIANT[$name]}"); done
    waiting "$failure" bash "$here/lib/try-template.sh" "$making" "$BUILD" "$ARCH" "${variants[@]}" {lock}<&- ||
      refuse "the clean prefix could not be made in $(shown "$making"): $(because)"
    { manifest "$making" >"$making/.manifest" && touch "$making/.made"; } 2<>"$failure" ||
      refuse "the cache $(shown "$cache") cannot hold the clean prefix: $(because)"
    template_remove "$TEMPLATE"
    mv "$making" "$TEMPLATE"
    making=''
  fi
  local old
  for old in "$cache/template-$ARCH-"*; do
    case $old in
      "$TEMPLATE") ;;
      *.making.*) kill -0 "${old##*.}" 2>/dev/null || template_remove "$old" ;;
      *) template_remove "$old" ;;
    esac
  done
  lock_drop
  lock_take -s
}
template_remove() {
  [ -d "$1" ] || return 0
  WINEPREFIX=$1 wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$1 wineserver -w >/dev/null 2>&1 || true
  rm -rf "$1"
}

work=''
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
# What the try made is released on every path: a template it was making, its prefixes.
leave() {
  trap - ERR
  [ -z "$lock" ] || lock_drop
  [ -z "$making" ] || template_remove "$making"
  rm -f "$failure"
  [ -z "$work" ] || finish
}
trap leave EXIT

# The try's own folder: in TMPDIR when it is set, else in the cache. The prefixes link the
# template's system folders: one file system for both.
work=$(mktemp -d "${TMPDIR:-$cache}/custact-try.XXXXXX") || refuse "no folder for the try in $(shown "${TMPDIR:-$cache}")"
[ "$(stat -c %d "$cache")" = "$(stat -c %d "$work")" ] ||
  refuse "the cache $(shown "$cache") and the try's folder $(shown "$work") are on two file systems: the prefixes hard-link the clean prefix's files; set TMPDIR or CUSTACT_TRY_CACHE so that both are on one"

# prefix_copy NAME: a prefix from the template, as wine-prefix.sh copies one, once the template
# shows the files it was made with. A system file named as one of the package's files is the
# prefix's own copy, so that the engine installing that file writes no linked one.
prefix_copy() {
  local copy_started
  copy_started=$(date +%s.%N)
  PREFIX=$work/$1
  lock_take -s
  template_unchanged || template_make
  bash "$here/lib/wine-prefix.sh" copy "$TEMPLATE" "$PREFIX" 2<>"$failure" ||
    refuse "the try's folder $(shown "$work") cannot hold a prefix: $(because)"
  lock_drop
  private_copies
  # Only the framework directories asked for.
  local root directory
  root=$(prefix_path "$STANDIN_ROOT")
  for directory in "$root"/*; do
    [[ "|$accept" == *"|${directory##*/}|"* ]] || rm -rf "$directory"
  done
  inputs_copy "$package" package
  [ -z "$previous" ] || inputs_copy "$previous" previous
  copies+=("$(elapsed "$copy_started")")
  servers+=("$PREFIX")
  WINEPREFIX=$PREFIX wineserver -p </dev/null >/dev/null 2>&1
}
copies=()
elapsed() { awk -v from="$1" -v to="$(date +%s.%N)" 'BEGIN { printf "%.2f", to - from }'; }
private_copies() {
  local file
  while IFS= read -r -d '' file; do
    cp "$file" "$file.private" && mv -f "$file.private" "$file"
  done < <(find "$PREFIX/drive_c/windows/system32" "$PREFIX/drive_c/windows/syswow64" \
             "$PREFIX/drive_c/windows/winsxs" -type f -print0 |
           perl -0 -ne 'BEGIN { local $/ = "\n"; open my $names, "<", shift; %name = map { chomp; (lc($_) => 1) } <$names> }
             print if m|([^/]*)\0$| && $name{lc $1}' <(file_names "$package"; [ -z "$previous" ] || file_names "$previous"))
}
# The long file names of a package's files.
file_names() { msiinfo export "$1" File 2>/dev/null | tr -d '\r' | awk -F '\t' 'NR > 3 { n = $3; sub(/^[^|]*\|/, "", n); print n }'; }
# inputs_copy FILE NAME: the package, and the cabinets beside it that it names, in C:\try\NAME,
# as NAME.msi: the engine is given a fixed path, never one from the command line.
inputs_copy() {
  local folder=$PREFIX/drive_c/try/$2 cabinet
  mkdir -p "$folder"
  cp "$1" "$folder/$2.msi" 2<>"$failure" || refuse "the try's folder $(shown "$work") cannot hold the package: $(because)"
  while IFS= read -r cabinet; do
    [ ! -f "$(dirname "$1")/$cabinet" ] || cp "$(dirname "$1")/$cabinet" "$folder/" 2<>"$failure" ||
      refuse "the try's folder $(shown "$work") cannot hold the cabinet: $(because)"
  done < <(cabinets_of "$1")
}

# What the package's actions run on: the 64-bit msiexec for a 64-bit package.
WINE=wine
[ "$ARCH" = x86 ] || WINE=/usr/lib/wine/wine64

# msiexec_try NAME ARGS...: msiexec, its arguments as they are, with its verbose log and the
# stand-ins' record in the prefix's C:\try, named for the scenario, within the time limit; its
# result into `result`: the engine's full result from msiexec's exit status, which reaches the
# shell cut to 8 bits (Wine's log holds none).
msiexec_try() {
  local name=$1 run_started attempt status
  shift
  run_started=$(date +%s.%N)
  # On a busy machine Wine's start of a program sometimes fails before anything runs: no log,
  # no result. That is no run of the package, so it is made once more.
  for attempt in 1 2; do
    status=0
    STANDIN_INSTALL_LOG="C:\\try\\$name.record" STANDIN_ACCEPT=$accept STANDIN_CHECK_ARGUMENTS=1 \
      WINEPREFIX=$PREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES-mscoree=n} \
      waiting /dev/null timeout -k 10 "$limit" "$WINE" msiexec "$@" /qn /l*v "C:\\try\\$name.log" ||
      status=$?
    [ ! -e "$PREFIX/drive_c/try/$name.log" ] || break
    [ "$attempt" = 1 ] || {
      echo "try-package.sh: Wine did not start msiexec, twice, so the package was not tried: run it again" >&2
      exit 3
    }
  done
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    # What the engine was running; the prefix's processes end with its server.
    result=hung
    printf '%s\t%s\n' "$name" "$(running_action "$PREFIX/drive_c/try/$name.log")" >>"$work/hung.tsv"
    WINEPREFIX=$PREFIX wineserver -k >/dev/null 2>&1
    WINEPREFIX=$PREFIX wineserver -w >/dev/null 2>&1
  else
    result=$(full_result "$status")
  fi
  touch "$PREFIX/drive_c/try/$name.record"
  scenario_add "$name" "$result" "$PREFIX/drive_c/try/$name.log" "$PREFIX/drive_c/try/$name.record" \
    "$(elapsed "$run_started")"
}
# full_result STATUS: the engine's result whose low 8 bits msiexec's status is: 0, 13, 120,
# 1601 to 1654 (but 1623, which is 87's), 3010, 3011; else the status itself, with "?".
full_result() {
  case $1 in
    0 | 13 | 120) echo "$1" ;;
    87) echo "87?" ;;
    194 | 195) echo $(($1 + 2816)) ;;
    *) if [ "$1" -ge 65 ] && [ "$1" -le 118 ]; then echo $(($1 + 1536)); else echo "$1?"; fi ;;
  esac
}
# The innermost action the log shows started and not ended.
running_action() {
  tr -d '\r' <"$1" 2>/dev/null | awk '
    /^Action start [0-9:]*: / { a = $0; sub(/^Action start [0-9:]*: /, "", a); sub(/\.$/, "", a); open[++n] = a }
    /^Action ended [0-9:]*: / { if (n) n-- }
    END { if (n) print open[n] }'
}

# The files and folders on drive C: outside what the engine and this script keep for themselves,
# one a line (a line break in a name written by number).
snapshot() {
  (cd "$PREFIX/drive_c" && find . -path ./try -prune -o -path ./windows/Installer -prune -o \
     -path ./windows/temp -prune -o -path ./users -prune -o -path ./windows/Microsoft.NET -prune -o \
     -path ./windows/logs -prune -o -print0 | perl -0 -pe 's/\n/<U+000A>/g' | tr '\0' '\n' |
     sed 's|^\.|C:|; s|/|\\|g' | LC_ALL=C sort)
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
echo "Trying $(shown "$(basename "$package")") ($ARCH) in $(shown "$work")..."
started=$(date +%s.%N)
prefix_copy main
msi='C:\try\package\package.msi'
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
  msiexec_try previous-install /i 'C:\try\previous\previous.msi'
  msiexec_try upgrade /i "$msi"
fi
lock_take -s
template_unchanged ||
  echo "The clean prefix's system files changed during the try (a custom action wrote one through a link): it is made again next time."
lock_drop
report_end "$(elapsed "$started")" "$json" "${copies[*]}"
