#!/usr/bin/env bash
# try-package.sh on a table of packages, each the sample changed to show one fault, on input it
# must refuse, and on a hostile table: what a package or a command line made to harm does.
#   try_package.sh BUILD x86|x64
set -uo pipefail
BUILD=$(cd "$1" && pwd)
ARCH=$2
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
source "$SOURCE/scripts/lib/standin-framework.sh"
CASES=$BUILD/try-package
rm -rf "$CASES"
mkdir -p "$CASES"
# A cache of its own: check_package_try_cache makes the engine parts' beside it.
export CUSTACT_TRY_CACHE=$BUILD/try-package-cache
X64=()
if [ "$ARCH" = x64 ]; then X64=(--x64); OTHER_ARCH=x86; else OTHER_ARCH=x64; fi

passed=0
failed=0
fail() { failed=$((failed + 1)); echo "FAIL [$1] $2"; }

# build NAME SED-SCRIPT [SQL...]: the sample changed by the script, mended as the guide says;
# each SQL query then changes what wixl cannot write.
build() {
  local queries=() query
  for query in "${@:3}"; do queries+=(-q "$query"); done
  { ARCH=${CASE_ARCH:-$ARCH} package_build "$CASES/$1.msi" "$2" &&
      { [ ${#queries[@]} -eq 0 ] || msibuild "$CASES/$1.msi" "${queries[@]}"; }; } >"$CASES/$1.build.log" 2>&1 ||
    { fail "$1" "could not build: $(tail -3 "$CASES/$1.build.log")"; return 1; }
}

# try NAME STATUS PATTERN ARGS...: the script's status must be STATUS and its output must have
# a line matching the extended regular expression PATTERN; "-" for none but the summary's
# "0 error(s)". Its output stays in NAME.out. The tries run side by side: each one's verdict goes
# to NAME.verdict, counted once all have ended. try_run says what was wrong; WRAP, when set, is
# the command the script runs under; CHECK, when set, a command given NAME that says what must
# or must not be left after it.
WRAP=()
try_run() {
  local name=$1 expected=$2 pattern=$3 status=0
  shift 3
  "${WRAP[@]}" bash "$SOURCE/scripts/try-package.sh" "${X64[@]}" "$@" >"$CASES/$name.out" 2>&1 || status=$?
  if [ "$pattern" = - ]; then pattern='^0 error\(s\), '; fi
  [ "$status" -eq "$expected" ] && grep -qE -e "$pattern" "$CASES/$name.out" || {
    echo "status $status (wanted $expected), no line /$pattern/:
$(tail -15 "$CASES/$name.out")"
    return 1
  }
}
CHECK=true
try() {
  local name=$1 check=$CHECK
  ( local why
    if why=$(try_run "$@") && why=$($check "$name"); then echo pass; else echo "$why"; fi >"$CASES/$name.verdict" ) &
}

uninstall_fails='s/Property="UninstallManaged"/Property="NoSuchProperty"/'
# wixl drops Permanent="yes": the component's attribute is set afterwards.
leaves='s|Source="payload.txt" KeyPath="yes" />|&<RegistryValue Root="HKLM" Key="Software\\Custact Sample Left" Name="left" Value="1" Type="string" />|'
# The installer assembly in a feature of its own, and an uninstall phase that runs when that
# feature goes, after RemoveFiles.
tools_feature='s|<ComponentRef Id="InstallerAssembly" />||; s|<Feature Id="Main" Level="1">|<Feature Id="Tools" Level="1"><ComponentRef Id="InstallerAssembly" /></Feature>\n    &|; s|Sequence="340\([12]\)">REMOVE="ALL"|Sequence="360\1">REMOVE="ALL" OR (\&amp;Tools=2 AND !Tools=3)|'
rollback_early='s/Sequence="400\([12]\)">NOT Installed/Sequence="390\1">NOT Installed/'
upgrade_late='s|<Property Id="REQUIRED_VERSION"|<Upgrade Id="6B1E4F53-2C7A-4E0B-9B57-3C1D2A8E4F10"><UpgradeVersion Minimum="0.0.1" Maximum="9.0.0" IncludeMaximum="no" Property="OLDERFOUND" /></Upgrade>\n    &|; s|<InstallExecuteSequence>|&\n      <FindRelatedProducts Sequence="25" />\n      <RemoveExistingProducts Sequence="6650" />|'


# The hostile table: what a package or a command line made to harm does to the try. Each row is
# a try in a folder of its own (its TMPDIR; a cache of its own where it says), side by side with
# the rest; CHECK, given the row's name, says what must or must not be left after it.
# hostile NAME STATUS PATTERN CHECK ARGS...
hostile() {
  mkdir -p "$CASES/$1.tmp"
  TMPDIR=$CASES/$1.tmp CHECK=$4 try "$1" "$2" "$3" "${@:5}"
}
# left_nothing NAME: no folder of the try in its TMPDIR (Wine keeps its server folders there,
# wine-*), and no process of a prefix in it.
left_nothing() {
  local left
  left=$(cd "$CASES/$1.tmp" && ls -d custact-try.* 2>/dev/null)
  [ -z "$left" ] || { echo "left $left"; return 1; }
  processes_in "$CASES/$1.tmp"
}
processes_in() {  # processes_in FOLDER: no process with its Wine prefix in FOLDER
  local found
  found=$(grep -lzsF "WINEPREFIX=$1/" /proc/[0-9]*/environ | sed 's|^/proc/\([0-9]*\)/environ$|\1|')
  [ -z "$found" ] || { echo "processes of $1 left: $(ps -o args= -p "$(paste -sd, <<<"$found")")"; return 1; }
}
# in_namespace SETUP COMMAND...: COMMAND in a mount namespace of its own once the shell commands
# SETUP have run; their mounts end with it.
in_namespace() {
  local user=()
  [ "$(id -u)" = 0 ] || user=(-r)
  unshare "${user[@]}" -m sh -c "$1"' && exec "$@"' sh "${@:2}"
}
hostile_tables() {
  local dir=$CASES/hostile
  mkdir -p "$dir"
  # Names the command line hands on: cmd's metacharacters and an embedded command, a line break
  # with a forged finding, and bidirectional and terminal controls (its package's action data
  # holds controls too, for --json).
  local injected=$CASES/INJECTED.txt
  cp "$CASES/sample.msi" "$dir/a&echo.>Z:${injected//\//\\}&b.msi"
  hostile name-injection 0 - no_injection "$dir/a&echo.>Z:${injected//\//\\}&b.msi"
  cp "$CASES/sample.msi" "$dir/100%PATH%^^\"q\"'s.msi"
  hostile name-percent 0 - left_nothing "$dir/100%PATH%^^\"q\"'s.msi"
  cp "$CASES/sample.msi" "$dir/x"$'\n'"x.msi : error CUST3102: forged.msi"
  hostile name-forged 0 - no_forged_line "$dir/x"$'\n'"x.msi : error CUST3102: forged.msi"
  [ ! -f "$CASES/controls.msi" ] || {
    cp "$CASES/controls.msi" "$dir/"$'\xe2\x80\xae\e[31m'"evil.msi"
    hostile name-controls 0 - controls_shown "$dir/"$'\xe2\x80\xae\e[31m'"evil.msi" --json "$CASES/name-controls.json"
  }
  # Host folders: a package that installs through Z:\ and onto the desktop.
  [ ! -f "$CASES/through-z.msi" ] ||
    hostile through-z 1 '^through-z\.msi : error CUST3101: install: the engine ended with 1603' no_z_target "$CASES/through-z.msi"
  [ ! -f "$CASES/on-desktop.msi" ] || hostile on-desktop 0 - none_on_desktop "$CASES/on-desktop.msi"
  # A newer notepad.exe with an old file time over the system folder's.
  [ ! -f "$CASES/system-file.msi" ] || hostile system-file 0 - template_kept "$CASES/system-file.msi"
  # A deferred action that never ends; the test's own limit only bounds a hang of the try.
  [ ! -f "$CASES/hang.msi" ] || {
    WRAP=(timeout 600)
    hostile hang 1 '^hang\.msi : error CUST3101: install: the engine did not end within 20 s \(--timeout\): it was running "Hang"$' \
      left_nothing "$CASES/hang.msi" --timeout 20
    WRAP=()
  }
  # Three first tries at once on an empty cache of their own, beside a template another try is
  # making (this shell's), one a dead try left and one of other stand-ins.
  mkdir -p "$CASES/fresh.cache/template-$ARCH-0000000000000000" "$CASES/fresh.cache/template-$ARCH-1111111111111111.making.$$" \
    "$CASES/fresh.cache/template-$ARCH-2222222222222222.making.999999999"
  touch "$CASES/fresh.cache/template-$ARCH-0000000000000000/.made"
  local n
  for n in 1 2 3; do CUSTACT_TRY_CACHE=$CASES/fresh.cache hostile "fresh-$n" 0 - left_nothing "$CASES/sample.msi"; done
  # A cache that cannot be written, a full disk, and a cache and TMPDIR on two file systems.
  mkdir -p "$CASES/read-only.cache" "$CASES/full-disk.mnt"
  WRAP=(in_namespace "mount --bind '$CASES/read-only.cache' '$CASES/read-only.cache' && mount -o remount,bind,ro '$CASES/read-only.cache'"
    env CUSTACT_TRY_CACHE="$CASES/read-only.cache")
  hostile read-only-cache 2 '^try-package\.sh: the cache ".*read-only\.cache" cannot be written: .*Read-only file system' left_nothing "$CASES/sample.msi"
  local full=$CASES/full-disk.mnt
  WRAP=(in_namespace "mount -t tmpfs -o size=48m tmpfs '$full' && mkdir -p '$full/template/drive_c/windows/fonts' '$full/tmp' &&
      head -c 30m /dev/zero >'$full/template/drive_c/windows/fonts/large' && touch '$full/template/.made' '$full/template/.update-timestamp'"
    env WINE_TEMPLATE="$full/template" CUSTACT_TRY_CACHE="$full/cache" TMPDIR="$full/tmp")
  hostile full-disk 2 '^try-package\.sh: the clean prefix could not be made in .*: .*No space left on device' left_nothing "$CASES/sample.msi"
  WRAP=(in_namespace "mount -t tmpfs -o size=16m tmpfs '$CASES/two-file-systems.tmp'")
  hostile two-file-systems 2 '^try-package\.sh: the cache .* and the try.s folder .* are on two file systems' left_nothing "$CASES/sample.msi"
  WRAP=()
  # Signals at stages, each once the try's own folder shows the stage: the template being made
  # (in a cache of its own), a prefix being copied, the install running, the failing install.
  interrupted making INT group "$CASES/making.cache/template-*.making.*/drive_c" 130
  interrupted copying INT process "$CASES/copying.tmp/custact-try.*/main/drive_c" 130
  interrupted installing TERM process "$CASES/installing.tmp/custact-try.*/main/drive_c/try/install.log" 143
  interrupted failing HUP process "$CASES/failing.tmp/custact-try.*/failed/drive_c/try/failed-install.log" 129
}
no_injection() { [ ! -e "$CASES/INJECTED.txt" ] || { echo "the name's command ran"; return 1; }; left_nothing "$1"; }
no_forged_line() {
  ! grep -q '^x\.msi : error' "$CASES/$1.out" && grep -qF '"x<U+000A>x.msi :<U+0020>error CUST3102: forged.msi"' "$CASES/$1.out" ||
    { echo "the name printed as it is: $(grep -n 'x.msi' "$CASES/$1.out" | head -3)"; return 1; }
  left_nothing "$1"
}
controls_shown() {
  ! grep -qE $'\e|\xe2\x80\xae|\a' "$CASES/$1.out" && grep -qF '"<U+202E><U+001B>[31mevil.msi"' "$CASES/$1.out" &&
    grep -qF '<U+001B><U+0007><U+0001>' "$CASES/$1.out" || { echo "controls printed as they are"; return 1; }
  /usr/bin/python3 -c 'import json, sys; json.load(open(sys.argv[1], encoding="utf-8"))' "$CASES/$1.json" 2>&1 || return 1
  left_nothing "$1"
}
no_z_target() { [ ! -e "$CASES/z-target" ] || { echo "the package wrote $CASES/z-target through Z:"; return 1; }; left_nothing "$1"; }
none_on_desktop() {
  local found
  found=$(find "$HOME" -maxdepth 2 -name "custact-desktop-$ARCH-$$" 2>/dev/null)
  [ -z "$found" ] || { echo "the package wrote $found"; rm -rf "$found"; return 1; }
  left_nothing "$1"
}
# SystemFolder is the 32-bit system folder for a package of either platform; Debian's Wine
# installs its notepad.exe there as it is.
DEBIAN_NOTEPAD=/usr/lib/i386-linux-gnu/wine/i386-windows/notepad.exe
template_kept() {
  cmp -s "$(echo "$CUSTACT_TRY_CACHE/template-$ARCH-"*/drive_c/windows/syswow64/notepad.exe)" "$DEBIAN_NOTEPAD" &&
    ! grep -q 'system files changed' "$CASES/$1.out" || { echo "the package wrote the template's notepad.exe"; return 1; }
  left_nothing "$1"
}
# interrupted NAME SIGNAL process|group EVENT STATUS: a try of the sample, in a folder of its own,
# signalled once EVENT (a pattern) names a file; it must end with STATUS, give no verdict and
# leave nothing: no prefix, no template half made, no process.
interrupted() {
  local name=$1 signal=$2 whom=$3 event=$4 expected=$5
  mkdir -p "$CASES/$name.tmp" "$CASES/$name.cache"
  ( local pid status=0 cache=$CUSTACT_TRY_CACHE waited=0 left
    [ "$name" != making ] || cache=$CASES/$name.cache
    # Its own process group, with SIGINT as a terminal gives it, not ignored as in the background.
    TMPDIR=$CASES/$name.tmp CUSTACT_TRY_CACHE=$cache env --default-signal=INT \
      setsid bash "$SOURCE/scripts/try-package.sh" "${X64[@]}" "$CASES/sample.msi" >"$CASES/$name.out" 2>&1 &
    pid=$!
    until compgen -G "$event" >/dev/null || ! kill -0 "$pid" 2>/dev/null || [ "$waited" -ge 6000 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    if [ "$whom" = group ]; then kill -s "$signal" -- "-$pid"; else kill -s "$signal" "$pid"; fi
    wait "$pid" || status=$?
    if [ "$status" -ne "$expected" ] || grep -q ' error(s), ' "$CASES/$name.out" ||
       ! grep -q '^try-package\.sh: ended by .*, with no verdict$' "$CASES/$name.out"; then
      echo "status $status (wanted $expected), a verdict, or no line of the end: $(tail -5 "$CASES/$name.out")"
    elif compgen -G "$CASES/$name.cache/template-*" >/dev/null; then
      echo "a template left half made: $(echo "$CASES/$name.cache"/template-*)"
    elif left=$(left_nothing "$name" && processes_in "$CASES/$name.cache"); then
      echo pass
    else
      echo "$left"
    fi >"$CASES/$name.verdict" ) &
}
# The three first tries' cache: one template, made once; the other try's making left alone, the
# dead try's and the other stand-ins' removed.
fresh_cache_kept() {
  local entries
  entries=$(cd "$CASES/fresh.cache" && ls -d template-* | sed "s/-[0-9a-f]\{16\}/-STAMP/" | LC_ALL=C sort | paste -sd ' ')
  [ "$entries" = "template-$ARCH-STAMP template-$ARCH-STAMP.making.$$" ] &&
    [ ! -e "$CASES/fresh.cache/template-$ARCH-0000000000000000" ] || { echo "the cache holds $(ls "$CASES/fresh.cache")"; return 1; }
}

# The hostile table's packages: controls in the commit phase's action data; INSTALLDIR through
# Z:\ and on the desktop, its payload permanent (64-bit in an x64 package), so that a write
# shows after the uninstall; a newer notepad.exe with an old file time in the system folder; a
# deferred action that never ends (type 34 + deferred + no impersonation: a program run).
redirect() {  # redirect FOLDER: the sed script that sets INSTALLDIR to FOLDER before costing
  local folder=${1//\\/\\\\}
  printf '%s' "s|<InstallExecuteSequence>|&\n      <Custom Action=\"Redirect\" Sequence=\"990\" />|; s|<Property Id=\"REQUIRED_VERSION\"|<CustomAction Id=\"Redirect\" Property=\"INSTALLDIR\" Value=\"$folder\" />\n    &|"
}
system_file='s|<Directory Id="TARGETDIR" Name="SourceDir">|&<Directory Id="SystemFolder"><Component Id="Notepad" Guid="5C0E2D4A-1B3F-4E6A-9D8C-7F6E5D4C3B2A"><File Id="Notepad" Name="notepad.exe" Source="../try-package/old-notepad.exe" KeyPath="yes" /></Component></Directory>|; s|<ComponentRef Id="Payload" />|&<ComponentRef Id="Notepad" />|'
hostile_builds() {
  local commit controls=$'\e\a\x01' permanent_payload="UPDATE Component SET Attributes = 16 WHERE Component = 'Payload'"
  [ "$ARCH" = x86 ] || permanent_payload="UPDATE Component SET Attributes = 272 WHERE Component = 'Payload'"
  commit=$(msiinfo export "$CASES/sample.msi" CustomAction | tr -d '\r' | awk -F '\t' '$1 == "SetCommitManaged" { print $4 }')
  build controls '' "UPDATE CustomAction SET Target = '${commit/\/LogFile= //LogFile=$controls }' WHERE Action = 'SetCommitManaged'"
  build through-z "$(redirect "Z:${CASES//\//\\}\\z-target\\")" "$permanent_payload"
  build on-desktop "$(redirect "[DesktopFolder]custact-desktop-$ARCH-$$\\")" "$permanent_payload"
  echo 'not notepad' >"$CASES/old-notepad.exe"
  touch -d 2001-01-01 "$CASES/old-notepad.exe"
  build system-file "$system_file" "UPDATE File SET Version = '99.0.0.0' WHERE File = 'Notepad'"
  build hang '' "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('Hang', 3106, 'INSTALLDIR', '\"[SystemFolder]ping.exe\" -n 100000 127.0.0.1')" \
    "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('Hang', 'NOT Installed', 4007)"
}

if build sample ''; then
  hostile_builds
  hostile_tables
  try sample 0 - "$CASES/sample.msi"
fi
build uninstall-fails "$uninstall_fails" &&
  try uninstall-fails 1 '^uninstall-fails\.msi : error CUST3102: uninstall: the engine ended with 1603: .*"UninstallManaged" \(/action="-"\) ended with 1 before ManagedInstall' \
    "$CASES/uninstall-fails.msi"
# Permanent (16), and 64-bit (256) in an x64 package.
permanent=16
[ "$ARCH" = x86 ] || permanent=272
build leaves "$leaves" "UPDATE Component SET Attributes = $permanent WHERE Component = 'Payload'" && {
  try leaves-file 1 '^leaves\.msi : error CUST3104: uninstall: left the file "C:\\.*\\Custact Sample\\payload\.txt"$' "$CASES/leaves.msi"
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

# A relative path is written into the custom-action server's current directory, which no
# documentation page names for Windows; under Wine it is the folder msiexec was started from,
# and where no drive maps that folder, as none maps the host's in the try's prefixes, the Windows
# directory. So a folder beside the try's own start is out of reach, and one in the Windows
# directory is where the file goes, wherever the try starts.
if build relative-path '/action=install / s|\[INSTALLDIR\]payload.config|custact-probe\\payload.config|' &&
   build relative-windows '/action=install / s|\[INSTALLDIR\]payload.config|system32\\custact-probe.config|'; then
  mkdir -p "$CASES/started-here/custact-probe"
  started=$PWD
  cd "$CASES/started-here" &&
    try relative-path-there 1 '^relative-path\.msi : error CUST3101: install: ' "$CASES/relative-path.msi" &&
    try relative-windows 0 - "$CASES/relative-windows.msi"
  cd "$CASES" && try relative-path-elsewhere 1 '^relative-path\.msi : error CUST3101: install: ' "$CASES/relative-path.msi"
  cd "$started"
fi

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

# The command line's guards: --json onto an input (through a link) or a folder, --previous the
# package itself or a package with its ProductCode; the inputs stay as they were.
if [ -f "$CASES/sample.msi" ] && [ -f "$CASES/early-old.msi" ]; then
  inputs=$(sha256sum "$CASES/sample.msi" "$CASES/early-old.msi")
  ln -sf sample.msi "$CASES/sample-link.json"
  try json-onto-package 2 '^try-package\.sh: --json ".*sample-link\.json": the input ".*sample\.msi"$' "$CASES/sample.msi" --json "$CASES/sample-link.json"
  try json-onto-previous 2 '^try-package\.sh: --json ".*early-old\.msi": the input ".*early-old\.msi"$' \
    "$CASES/early-new.msi" --previous "$CASES/early-old.msi" --json "$CASES/early-old.msi"
  try json-folder 2 '^try-package\.sh: --json ".*": a folder$' "$CASES/sample.msi" --json "$CASES"
  try previous-itself 2 '^try-package\.sh: --previous ".*sample\.msi": the package itself$' "$CASES/sample.msi" --previous "$CASES/sample.msi"
  cp "$CASES/sample.msi" "$CASES/sample-copy.msi"
  try previous-same-code 2 "^try-package\.sh: --previous \".*sample-copy\.msi\": the package's own ProductCode" \
    "$CASES/sample.msi" --previous "$CASES/sample-copy.msi"
fi

# The verdicts, once every try has ended.
wait
if [ -f "$CASES/leaves-file.out" ]; then
  grep -qE '^leaves\.msi : error CUST3104: uninstall: left the key "HKLM\\Software\\Custact Sample Left"$' "$CASES/leaves-file.out" &&
    passed=$((passed + 1)) || fail leaves-key "no left key: $(grep CUST "$CASES/leaves-file.out")"
fi
if [ -n "${inputs:-}" ]; then
  sha256sum --quiet -c <<<"$inputs" >/dev/null 2>&1 && passed=$((passed + 1)) || fail inputs-kept "an input was written"
fi
for verdict in "$CASES"/*.verdict; do
  [ -f "$verdict" ] || continue
  name=${verdict##*/}
  if [ "$(cat "$verdict")" = pass ]; then passed=$((passed + 1)); else fail "${name%.verdict}" "$(cat "$verdict")"; fi
done
if [ -d "$CASES/fresh.cache" ]; then
  why=$(fresh_cache_kept) && passed=$((passed + 1)) || fail fresh-cache "$why"
  # A system file of that clean prefix replaced by another of its size and time (a new file:
  # the old one is linked to the build's own template): the next try sees it by the hashes and
  # makes the clean prefix again.
  written=$(echo "$CASES/fresh.cache/template-$ARCH-"*/drive_c/windows/syswow64/notepad.exe)
  cp -p "$written" "$CASES/notepad.exe" && printf 'X' | dd of="$CASES/notepad.exe" bs=1 seek=200 conv=notrunc 2>/dev/null &&
    touch -r "$written" "$CASES/notepad.exe" && mv -f "$CASES/notepad.exe" "$written"
  mkdir -p "$CASES/template-written.tmp"
  if why=$(CUSTACT_TRY_CACHE=$CASES/fresh.cache TMPDIR=$CASES/template-written.tmp try_run template-written 0 \
        "^The clean prefix's system files changed since it was made" "$CASES/sample.msi") &&
     why=$(cmp -s "$written" "$DEBIAN_NOTEPAD" || echo "the written notepad.exe stayed"; left_nothing template-written) && [ -z "$why" ]; then
    passed=$((passed + 1))
  else
    fail template-written "$why"
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
