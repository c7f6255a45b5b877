#!/usr/bin/env bash
# custact-check package against a table of packages (tests/packages/cases.txt): the shipped
# sample and one variant per authoring mistake or correct form, each built with wixl (mended with
# msibuild where wixl cannot say it). Each case has its verdict; the findings it must show, and no
# other, are its rows of tests/findings_table.txt.
#   check_package.sh BUILD x86|x64 build
#     every case's package (and an upgrade case's later version), built side by side into
#     BUILD/check-package-cases, which the other modes only read
#   check_package.sh BUILD x86|x64 PREFIX verdicts K/N
#     the tool's verdict on each case whose index modulo N is K, in a prefix made at PREFIX
#   check_package.sh BUILD x86|x64 PREFIX verdicts inputs
#     what no case of the table shows: no package, another platform, the files a type-17
#     action's DLL is not taken from, a time limit, the rows the ICE record and the SARIF log
#     name, and the findings table's rows against the cases
#   check_package.sh BUILD x86|x64 PREFIX verdicts damaged
#     damaged packages
#   check_package.sh BUILD x86|x64 PREFIX engine K/N
#     Wine's msiexec with the stand-in framework, in a prefix made at PREFIX, on each case whose
#     index modulo N is K: every case the tool calls clean passes scripts/try-package.sh with its
#     phases run; every error case fails where the tool says it does (try-package.sh's line
#     where it can say it, else in that prefix), or the case says why only Windows shows it and
#     what Wine does instead
#   check_package.sh BUILD x86|x64 PREFIX engine installed
#     the tool and the engine's answers with a product installed
# Each run but the build writes only in BUILD/check-package-MODE-PART and its prefix.
set -uo pipefail
BUILD=$(cd "$1" && pwd)
ARCH=$2
if [ "$3" = build ]; then
  PREFIX='' MODE=build PART=''
else
  PREFIX=$3 MODE=$4 PART=${5:-}
fi
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
source "$SOURCE/scripts/lib/standin-framework.sh"
CASES=$BUILD/check-package-cases
OUT=$BUILD/check-package-$MODE-${PART/\//of}
INSTALL_DIR="$PROGRAM_FILES\\Custact Sample"
if [ "$ARCH" = x64 ]; then OTHER_ARCH=x86; else OTHER_ARCH=x64; fi

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL [$1] $2"; }

# A sed replacement text for a Windows path: backslashes doubled.
sed_path() { printf '%s' "${1//\\/\\\\}"; }

# build NAME SED-SCRIPT [EDIT...]: the sample changed by the script, for the build's platform
# (or CASE_ARCH's), mended as the sample's guide says; the command EDIT then changes the package
# (msibuild), in the cases' folder. A package that is there was built whole.
build() {
  local name=$1 script=$2
  shift 2
  if ARCH=${CASE_ARCH:-$ARCH} package_build "$CASES/$name.msi" "$script" >"$CASES/$name.build.log" 2>&1 &&
     { [ $# -eq 0 ] || (cd "$CASES" && "$@") >>"$CASES/$name.build.log" 2>&1; }; then
    return 0
  fi
  rm -f "$CASES/$name.msi"
  return 1
}

# The Windows path of a file of this machine.
z_path() { printf 'Z:%s' "${1//\//\\}"; }

# tool MSI [OPTIONS...]: the tool's report in `report`, its status in `status`; run in the
# package's folder, whose files the report names by name alone.
tool() {
  local out msi=$1 folder attempt
  shift
  folder=$(dirname "$msi")
  [ -d "$folder" ] || folder=$OUT
  for attempt in 1 2; do
    out=$(cd "$folder" && bash "$SOURCE/cmake/wine-run.sh" "$PREFIX" "$BUILD/custact-check.exe" \
      package "$@" "$(z_path "$msi")" 2>&1; echo "#$?")
    # Wine's start of a 64-bit console program fails now and then on a busy machine, before
    # the program runs: once more.
    case $out in *'ShellExecuteEx failed'*) ;; *) break ;; esac
  done
  status=${out##*#}
  report=$(tr -d '\r' <<<"${out%#*}")
}

# findings MSI: the tool on the package, verbose, with a SARIF log in the run's folder; each
# finding line, checked against MSBuild's pattern, the guide's, the SARIF log and the case's rows
# of the findings table, as "LEVEL ID: TEXT" in `lines`; every other line read as no finding by
# either.
TABLE=$SOURCE/tests/findings_table.txt
findings() {
  local msi=$1 name
  name=$(basename "$msi" .msi)
  tool "$msi" --verbose --sarif "$(z_path "$OUT/$name.sarif")"
  printf '%s\n' "$report" >"$OUT/$name.report"
  # The verbose lines are read by findings.py alone.
  report=$(grep -v '^  ' <<<"$report")
  lines=$("$SOURCE/tests/findings.py" --table "$TABLE" package "$name" "$OUT/$name.report" \
    "$OUT/$name.sarif" "$(z_path "$msi")" "$name.msi") || { fail "$name" "$lines"; return 1; }
}

# Temporary files the tool left in the prefix (it names its own cck*).
left_behind() { find "$PREFIX/drive_c/users" -maxdepth 4 -name 'cck*'; }

# loader_swap VARIANT: the stand-in runtime loader VARIANT and the libraries beside it in the
# build's system folder, what was there kept; loader_restore puts it back. Wine takes its own
# builtin of such a library (fusion.dll) over ours even by full path, where Windows has none: a
# per-prefix override makes it take ours.
SAVED_LOADER=$OUT/saved-loader
loader_swap() {
  local dll system
  system=$(prefix_path "$SYSTEM_DIR")
  rm -rf "$SAVED_LOADER"
  mkdir -p "$SAVED_LOADER"
  for dll in "$BUILD/fixtures/mscoree/$1"/*.dll; do
    dll=${dll##*/}
    if [ -e "$system/$dll" ]; then cp "$system/$dll" "$SAVED_LOADER/"; else : >"$SAVED_LOADER/$dll.none"; fi
    # Replaced, not written: the system folder is hard-linked to the run's template.
    rm -f "$system/$dll"
    cp "$BUILD/fixtures/mscoree/$1/$dll" "$system/"
    [ "$dll" = mscoree.dll ] ||
      prefix_wine reg add 'HKCU\Software\Wine\DllOverrides' /v "${dll%.dll}" /d native /f >/dev/null 2>&1
  done
}
loader_restore() {
  local saved dll system
  system=$(prefix_path "$SYSTEM_DIR")
  for saved in "$SAVED_LOADER"/*; do
    dll=${saved##*/}
    dll=${dll%.none}
    rm -f "$system/$dll"
    [ "$saved" != "$SAVED_LOADER/$dll" ] || cp "$saved" "$system/"
    [ "$dll" = mscoree.dll ] ||
      prefix_wine reg delete 'HKCU\Software\Wine\DllOverrides' /v "${dll%.dll}" /f >/dev/null 2>&1
  done
  rm -rf "$SAVED_LOADER"
}

# The edits the table's EDIT column names: each changes the built package $name.msi, in the
# cases' folder, where wixl cannot write the change.
fix_types() { bash "$SOURCE/packaging/fix-wixl-types.sh" "$name.msi" "$@"; }
sequence_rows() {  # sequence_rows TABLE ACTION SEQUENCE...: rows added to that sequence
  local table=$1 queries=()
  shift
  while [ $# -ge 2 ]; do
    queries+=(-q "INSERT INTO $table (Action, Sequence) VALUES ('$1', $2)")
    shift 2
  done
  msibuild "$name.msi" "${queries[@]}"
}
# A directory-setting action (type 35, which wixl does not write) that moves the program folder,
# or with TYPE 51 the action that sets its property instead, as WiX's SetDirectory writes it.
move_dir() {  # move_dir TARGET SEQUENCE [TYPE]
  msibuild "$name.msi" -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('MoveInstallDir', ${3:-35}, 'INSTALLDIR', '$1')" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('MoveInstallDir', $2)"
}
# A property-setting action whose property name holds a quote; msibuild's SQL cannot write the
# row, so it is imported.
odd_setter() {
  msiinfo export "$name.msi" CustomAction >"$name.CustomAction.idt" &&
    printf "SetOddName\t51\tODD'NAME\t\t\r\n" >>"$name.CustomAction.idt" &&
    msibuild "$name.msi" -i "$name.CustomAction.idt" \
      -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('SetOddName', 1002)"
}
# The DLL of the package's own files (type 17, FileKey=; wixl writes no deferred one).
from_file() { msibuild "$name.msi" -q "UPDATE CustomAction SET Type = 3089, Source = 'CustactFile' WHERE Action = '$1'"; }
# Its cabinet a file beside the package (wixl embeds every cabinet: the stream copied out).
cabinet_beside() {
  from_file InstallManaged && msiinfo extract "$name.msi" sample.cab >"$name.cab" &&
    msibuild "$name.msi" -q "UPDATE Media SET Cabinet = '$name.cab' WHERE DiskId = 1"
}
damaged_bytes() {  # damaged_bytes KIND OUT: the built DLL changed so
  python3 - "$BUILD/custact.dll" "$2" "$1" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
optional = pe + 24
sections = optional + struct.unpack_from("<H", data, pe + 20)[0]
def checksum(image):
    total = 0
    for at in range(0, len(image) - len(image) % 2, 2):
        if optional + 64 <= at < optional + 68:
            continue
        total += struct.unpack_from("<H", image, at)[0]
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + (total >> 16) + len(image)) & 0xFFFFFFFF
kind = sys.argv[3]
if kind == "entry":
    struct.pack_into("<I", data, optional + 16, 0x7FFFFFF0)
elif kind == "sections":
    struct.pack_into("<I", data, sections + 16, 0x7FFFFFF0)
elif kind == "checksum":
    struct.pack_into("<I", data, optional + 64, checksum(data))
    text = struct.unpack_from("<I", data, sections + 20)[0]
    data[text + 16] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PY
}
damaged_dll() {  # damaged_dll KIND: the built DLL changed so, into the case's Binary row
  damaged_bytes "$1" "$name.dll" && msibuild "$name.msi" -a Binary.CustactDll "$name.dll"
}
source_type() {  # source_type PACKAGE N: the summary's word count, the kind of its source, set to N
  /usr/bin/python3 - "$1" "$2" <<'PY'
import olefile, struct, sys
package = olefile.OleFileIO(sys.argv[1], write_mode=True)
name = "\x05SummaryInformation"
data = bytearray(package.openstream(name).read())
section = struct.unpack_from("<I", data, 44)[0]
for at in range(section + 8, section + 8 + 8 * struct.unpack_from("<I", data, section + 4)[0], 8):
    pid, offset = struct.unpack_from("<II", data, at)
    if pid == 15:
        struct.pack_into("<I", data, section + offset + 4, int(sys.argv[2]))
package.write_stream(name, bytes(data))
package.close()
PY
}
# An uncompressed DLL: wixl compresses every file, so its File row is added to the built package
# and no cabinet holds it. A compressed package's uncompressed file lies at the root of the
# source, the package's folder; in an uncompressed package, in the tree the Directory table's
# source names make (wixl gives Program Files the name "."). Wine's msiexec copies it from there.
loose_dll() {  # loose_dll DLL FILENAME ATTRIBUTES [FOLDER [NAME]]: the File row; the DLL put
  local where=${4:+$4/}${5:-${2#*|}}  # in FOLDER of the source, named NAME (the long name)
  msibuild "$name.msi" -q "INSERT INTO File (File, Component_, FileName, FileSize, Attributes, Sequence) VALUES ('CustactFile', 'InstallerAssembly', '$2', $(stat -c %s "$1"), $3, 4)" \
    -q "UPDATE Media SET LastSequence = 4 WHERE DiskId = 1" && from_file InstallManaged &&
    mkdir -p "$name.source/${4:-.}" "${4:-.}" && cp "$1" "$name.source/$where" && cp "$1" "$where"
}
# Without either attribute the summary's word count decides: here 1, uncompressed with short
# names; the cabinet's own files are marked compressed.
loose_dll_tree() {
  msibuild "$name.msi" -q "UPDATE File SET Attributes = 16896" && source_type "$name.msi" 1 &&
    loose_dll "$BUILD/custact.dll" "CUSTAC~1.DLL|custact.dll" 0 "Custact Sample" CUSTAC~1.DLL
}
# The feature that holds the installer assembly always installed (Absent="disallow", which wixl
# drops).
main_required() { msibuild "$name.msi" -q "UPDATE Feature SET Attributes = 16 WHERE Feature = 'Main'"; }
# A .NET assembly for the global assembly cache (MsiAssembly rows, which wixl does not write).
assemblies() {
  printf 'Component_\tFeature_\tFile_Manifest\tFile_Application\tAttributes\ns72\ts38\tS72\tS72\tI2\nMsiAssembly\tComponent_\nInstallerAssembly\tMain\tInstallerAssembly\t\t0\n' >"$name.MsiAssembly.idt"
  printf 'Component_\tName\tValue\ns72\ts255\ts255\nMsiAssemblyName\tComponent_\tName\nInstallerAssembly\tName\tSampleInstaller\nInstallerAssembly\tVersion\t1.0.0.0\nInstallerAssembly\tCulture\tneutral\nInstallerAssembly\tPublicKeyToken\t0123456789abcdef\n' >"$name.MsiAssemblyName.idt"
  msibuild "$name.msi" -i "$name.MsiAssembly.idt" -i "$name.MsiAssemblyName.idt"
}
assemblies_moved() { assemblies && move_dir "[WindowsVolume]CustactMoved" 995; }
# The same assembly installed privately: File_Application names its key path file.
assemblies_private() {
  assemblies && msibuild "$name.msi" -q "UPDATE MsiAssembly SET File_Application = 'InstallerAssembly' WHERE Component_ = 'InstallerAssembly'"
}
# Assemblies, and a folder whose Directory row names as its parent a folder a custom action
# would set at run time, no row of the Directory table (as a real package has it): costing
# leaves it unresolved, and Wine's engine crashes when asked for its path after costing, also
# without the MsiAssembly rows.
assemblies_dangling_folder() {
  assemblies && msibuild "$name.msi" \
    -q "INSERT INTO Directory (Directory, Directory_Parent, DefaultDir) VALUES ('Framework', 'FRAMEWORKROOT', 'Framework')"
}
# The same with a file in that folder: Wine's engine crashes resolving the file's folder in
# CostFinalize.
assemblies_dangling() {
  assemblies_dangling_folder && msibuild "$name.msi" \
    -q "INSERT INTO Component (Component, ComponentId, Directory_, Attributes, KeyPath) VALUES ('FrameworkFiles', '{5A0C2E6B-8D14-4F3A-9C7E-1B2D3F4A5E60}', 'Framework', 0, 'FrameworkFile')" \
    -q "INSERT INTO FeatureComponents (Feature_, Component_) VALUES ('Main', 'FrameworkFiles')" \
    -q "INSERT INTO File (File, Component_, FileName, FileSize, Attributes, Sequence) VALUES ('FrameworkFile', 'FrameworkFiles', 'payload.txt', 10, 0, 5)"
}
# The same without the DLL's actions: only their setters stay. One row at a time: msibuild's
# DELETE of several rows leaves every other one.
assemblies_dangling_no_actions() {
  assemblies_dangling || return
  local action
  for action in RollbackManaged InstallManaged CommitManaged UninstallManaged; do
    msibuild "$name.msi" -q "DELETE FROM CustomAction WHERE Action = '$action'" \
      -q "DELETE FROM InstallExecuteSequence WHERE Action = '$action'" || return
  done
}
# A property value of 1 Mi units.
long_property() {
  msiinfo export "$name.msi" Property | tr -d '\r' | sed '/^$/d' >"$name.Property.idt"
  printf 'LONGVALUE\t%s\n' "$(head -c 1048576 /dev/zero | tr '\0' A)" >>"$name.Property.idt"
  msibuild "$name.msi" -i "$name.Property.idt"
}

declare -A part=(
  [dll_file]='s|<File Id="InstallerAssembly"|<File Id="CustactFile" Name="custact.dll" Source="custact.dll" />\n            &|'
  [docs_feature]='s|<Component Id="Payload"|<Component Id="DocsText" Guid="7D2B9C41-5E3A-4F08-B6D1-2C4E8A9F0B13"><File Id="DocsFile" Name="docs.txt" Source="payload.txt" /></Component>\n          &|; s|<Feature Id="Main" Level="1">|<Feature Id="Docs" Level="1"><ComponentRef Id="DocsText" /></Feature>\n    &|'
  [bin_folder]='s|<Component Id="Payload"|<Directory Id="BINDIR" Name="bin"><Component Id="BinText" Guid="2F6A8C13-4B5D-4E7F-9A01-6C3D5E7F9B24"><File Id="BinFile" Name="bin.txt" Source="payload.txt" /></Component></Directory>\n          &|; s|<ComponentRef Id="Payload" />|& <ComponentRef Id="BinText" />|'
  [upgrade_late]='s|<Property Id="REQUIRED_VERSION"|<Upgrade Id="6B1E4F53-2C7A-4E0B-9B57-3C1D2A8E4F10"><UpgradeVersion Minimum="0.0.1" Maximum="9.0.0" IncludeMaximum="no" Property="OLDERFOUND" /></Upgrade>\n    &|; s|<InstallExecuteSequence>|&\n      <FindRelatedProducts Sequence="25" />\n      <RemoveExistingProducts Sequence="6650" />|'
)
declare -A value=(
  [installed_path]=$(sed_path "$INSTALL_DIR\\payload.config")
  [assembly_path]=$(sed_path "$INSTALL_DIR\\SampleInstaller.dll")
  [cases]=${CASES##*/}
  # A name over 255 characters; a name that fits, in a path over MAX_PATH.
  [long_name]=$(printf 'n%.0s' {1..296}).cfg
  [long_path_name]=$(printf 'p%.0s' {1..246}).cfg
)
with_parts() {  # with_parts SCRIPT: the script, each {NAME} replaced
  local script=$1 key
  for key in "${!part[@]}"; do script=${script//"{$key}"/"${part[$key]}"}; done
  for key in "${!value[@]}"; do script=${script//"{$key}"/"${value[$key]}"}; done
  printf '%s' "$script"
}

# Why only Windows shows a case: what Windows does, where the engine run asserts what Wine does.
declare -A why=(
  [security]='another user plants a link where the file goes; Wine has no other user'
  [setter-time]='Wine takes the action data when it runs the script, after the later setter; Windows takes it when it schedules the action'
  [no-action]='Windows fails the install at an action it cannot find ("Action not found")'
  [moved-early]="Wine's engine crashes in a directory-setting action before costing; Windows fails it there with internal error 2732"
  [administrative]="msiexec /a runs AdminExecuteSequence; Wine's msiexec does not support administrative installs"
  [ui-sequence]="only an install with a user interface runs InstallUISequence; msiexec /qn skips it"
  [sections]="Windows' loader refuses a section past the file (193); Wine's maps it and runs the DLL"
  [checksum]="the loader checks no DLL's checksum; the changed code byte is what fails"
  [uac]="Wine has no UAC: the impersonated action writes with the install's rights; on Windows the user's filtered token cannot write an administrators' folder"
  [long-path]="Windows refuses a path over MAX_PATH to a program that is not long-path aware, as msiexec is; Wine takes it"
  [assembly-cache]="Windows puts the assembly in the global assembly cache, committed when InstallFinalize succeeds; Wine gives [#key] the temporary folder it copied the file from"
)

# table_rows FILE: the rows of a table of cases, without its comments.
table_rows() { grep -v '^\(#.*\)\?$' "$1"; }

# The cases: tests/packages/cases.txt, whose head says what each column means.
names=()
declare -A verdict_of proof_of with_of edit_of script_of
while IFS= read -r row; do
  IFS=@ read -r name verdict proof with edit script <<<"$row"
  name=${name// /}
  names+=("$name")
  verdict_of[$name]=${verdict// /}
  proof=${proof// /}
  proof_of[$name]=${proof#-}
  with_of[$name]=${with// /}
  edit_of[$name]=$edit
  script=${script#"${script%%[! ]*}"}
  script_of[$name]=$(with_parts "$script")
done < <(table_rows "$SOURCE/tests/packages/cases.txt")

build_case() {  # build_case NAME: the case's package, as its row says, and its later version
  local edit=() arch=$ARCH
  read -ra edit <<<"${edit_of[$1]}"
  [ "${edit[*]}" != - ] || edit=()
  [ "${with_of[$1]}" != other-arch ] || arch=$OTHER_ARCH
  CASE_ARCH=$arch build "$1" "${script_of[$1]}" "${edit[@]}" || return
  # An upgrade's later version: the same source, one version up.
  [ "${proof_of[$1]}" != upgrade ] || build "$1-later" "${script_of[$1]}; s/Version=\"1.0.0\"/Version=\"1.0.1\"/"
}
loader_of() {  # loader_of NAME: the stand-in runtime loader the case runs with, if any
  case ${with_of[$1]} in -| other-arch) ;; *) printf '%s' "${with_of[$1]}" ;; esac
}

# built NAME: whether the build made the package; fails the case if not.
built() {
  [ -f "$CASES/$1.msi" ] || { fail "$1" "could not build: $(tail -3 "$CASES/$1.build.log")"; return 1; }
}
# build_cases: every case's package, as many at once as the machine has processors. The sources
# the table's changes name from the staging folder first (wixl takes no absolute source path):
# over the cap the tool reads of a Binary stream, a sparse file of zeros, which is no DLL either;
# the built DLL damaged, for a type-17 action's installed file.
build_cases() {
  local name kind
  rm -rf "$CASES"
  mkdir -p "$CASES"
  truncate -s 65M "$CASES/large.bin"
  for kind in entry checksum; do damaged_bytes "$kind" "$CASES/file-$kind.dll"; done
  for name in "${names[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n; done
    build_case "$name" &
  done
  wait
  for name in "${names[@]}"; do
    built "$name" || continue
    [ "${proof_of[$name]}" != upgrade ] || built "$name-later" || continue
    pass
  done
}

# shard_names: the cases of this part K/N, those whose index modulo N is K.
shard_names() {
  local index
  for index in "${!names[@]}"; do
    [ $((index % ${PART#*/})) -ne "${PART%/*}" ] || printf '%s\n' "${names[$index]}"
  done
}

# check_verdict NAME: the tool's verdict on the case's package is the row's.
check_verdict() {
  local name=$1 verdict=${verdict_of[$1]} loader lines found=0 left
  loader=$(loader_of "$name")
  [ -z "$loader" ] || loader_swap "$loader"
  findings "$CASES/$name.msi" || found=$?
  [ -z "$loader" ] || loader_restore
  [ "$found" -eq 0 ] || return
  left=$(left_behind)
  if [ -n "$left" ]; then
    fail "$name" "left behind: $left"
    rm -rf $left
    return
  fi
  # Notes say what was not evaluated; the verdict is the errors and warnings.
  lines=$(grep -v '^note ' <<<"$lines")
  local expected_status=0
  [ "$verdict" = error ] && expected_status=1
  if [ "$status" -ne "$expected_status" ]; then
    fail "$name" "status $status, expected $expected_status: $report"
  elif [ "$verdict" = clean ] && [ -n "$lines" ]; then
    fail "$name" "expected no finding, got: $lines"
  elif [ "$verdict" = clean ] && ! { [ "$(grep -vc ' : note CUST' <<<"$report")" -eq 1 ] && grep -qxE "0 error\(s\), 0 warning\(s\): ([1-9][0-9]* custom action\(s\) of the DLL checked in install, repair, modify, [a-zA-Z ,]*uninstall, upgrade(, upgrade install)? and administrative|the package has none of the DLL's custom actions, so no scenario was walked)" <<<"$report"; }; then
    fail "$name" "expected the one summary line, got: $report"
  elif [ "$verdict" != clean ] && [ -z "$lines" ]; then
    fail "$name" "expected findings, got none: $report"
  elif [ "$verdict" = warning ] && grep -q '^error ' <<<"$lines"; then
    fail "$name" "expected warnings only, got: $lines"
  else
    pass
  fi
}


# verdict_inputs: what no case of the table shows.
verdict_inputs() {
  local file variant from cabinet edit left case rule table column key ice sarif covered
  # Not a package, a cut one: one clear message, status 2.
  printf 'not a package' >"$OUT/text.msi"
  head -c 20000 "$CASES/sample.msi" >"$OUT/truncated.msi"
  for file in /no/such.msi "$OUT/text.msi" "$OUT/truncated.msi"; do
    tool "$file"
    if [ "$status" -eq 2 ] && [ "$(wc -l <<<"$report")" -eq 1 ] && grep -q '^custact-check: ' <<<"$report"; then
      pass
    else
      fail "$file" "status $status, expected 2 and one message: $report"
    fi
  done
  # A package for a platform this machine's installer does not run: the engine refuses to open
  # it, and the message says why and what to check instead.
  cp "$CASES/sample.msi" "$OUT/arm64.msi"
  msibuild "$OUT/arm64.msi" -s "Custact sample package" Custact "Arm64;1033"
  tool "$OUT/arm64.msi"
  if [ "$status" -eq 2 ] && grep -q 'does not open packages for its platform (error 1633' <<<"$report"; then
    pass
  else
    fail arm64-template "status $status, expected 2 and the platform named: $report"
  fi
  # A type-17 action's installed file the tool does not take out: a note, the verdict otherwise
  # the package's, and nothing left in the temporary folder. The variants:
  # tests/packages/cabinet_variants.txt.
  cut_cabinet() { head -c -16 "$CASES/file-dll-cabinet-beside.cab" >"$1.cab"; }
  while IFS=@ read -r variant from cabinet edit; do
    variant=${variant// /} from=${from// /} cabinet=${cabinet// /}
    read -ra edit <<<"$edit"
    [ "${edit[*]}" != - ] || edit=()
    names+=("$variant")
    cp "$CASES/$from.msi" "$OUT/$variant.msi"
    (cd "$OUT" && "${edit[@]}") || { fail "$variant" "could not build"; continue; }
    msibuild "$OUT/$variant.msi" -q "UPDATE Media SET Cabinet = '$cabinet' WHERE DiskId = 1"
    findings "$OUT/$variant.msi" || continue
    left=$(left_behind)
    if [ "$status" -eq 0 ] && [ -z "$left" ] && grep -q '^note CUST2506: ' <<<"$lines"; then
      pass
    else
      fail "$variant" "status $status, left '$left', expected its note: $report"
    fi
  done < <(table_rows "$SOURCE/tests/packages/cabinet_variants.txt")
  # An uncompressed one missing beside the package: the note names the path looked for.
  variant=file-dll-uncompressed-missing
  names+=("$variant")
  cp "$CASES/file-dll-uncompressed.msi" "$OUT/$variant.msi"
  msibuild "$OUT/$variant.msi" -q "UPDATE File SET FileName = 'missing.dll' WHERE File = 'CustactFile'"
  if findings "$OUT/$variant.msi"; then
    if [ "$status" -eq 0 ] && grep -q '^note CUST2506: ' <<<"$lines"; then
      pass
    else
      fail "$variant" "status $status, expected its note: $report"
    fi
  fi
  # Only a table the engine cannot read makes the file damaged, also where costing crashes.
  variant=engine-crash-no-sequence
  cp "$CASES/engine-crash-costing.msi" "$OUT/$variant.msi"
  msibuild "$OUT/$variant.msi" -q "DROP TABLE InstallExecuteSequence"
  tool "$OUT/$variant.msi"
  if [ "$status" -eq 2 ] && grep -qx "custact-check: the engine cannot read the table InstallExecuteSequence of \".*$variant\.msi\" (error 1628): the file is damaged" <<<"$report"; then
    pass
  else
    fail "$variant" "status $status, expected 2 and the unread table: $report"
  fi
  # An engine that does not answer in time: a package too large for a one-second limit.
  tool "$GENERATED_PACKAGE" --timeout 1
  if [ "$status" -eq 2 ] && grep -q "^custact-check: the installer's engine did not end within 1 s while " <<<"$report"; then
    pass
  else
    fail timeout "status $status, expected 2 and the time limit: $report"
  fi
  # The row an author edits, as the ICE record and the SARIF log name it:
  # tests/packages/ice_rows.txt.
  while IFS=@ read -r case rule table column key; do
    case=${case// /} rule=${rule// /} table=${table// /} column=${column// /} key=${key// /}
    tool "$CASES/$case.msi" --ice --sarif "$(z_path "$OUT/$case.sarif")"
    ice=$(grep "^$rule"$'\t' <<<"$report" | cut -f5-7)
    sarif=$(/usr/bin/python3 -c '
import json, sys
for result in json.load(open(sys.argv[1]))["runs"][0]["results"]:
    if result["ruleId"] == sys.argv[2]:
        for location in result["locations"]:
            for logical in location.get("logicalLocations", []):
                print(logical["fullyQualifiedName"])
' "$OUT/$case.sarif" "$rule")
    if [ "$ice" = "$table"$'\t'"$column"$'\t'"$key" ] && [ "$sarif" = "$table/$key" ]; then
      pass
    else
      fail "$case" "$rule at ICE '$ice', SARIF '$sarif', expected $table/$key ($column)"
    fi
  done < <(table_rows "$SOURCE/tests/packages/ice_rows.txt")
  # The table's package rows name these cases, and every rule of the tool has a row.
  tool "$CASES/sample.msi" --sarif "$(z_path "$OUT/sample.sarif")"
  if covered=$("$SOURCE/tests/findings.py" --rules "$TABLE" "$OUT/sample.sarif" package \
       "${names[@]}"); then
    pass
  else
    fail findings-table "$covered"
  fi
}

# table_hidden PACKAGE TABLE OUT: the package with its table's stream renamed in the directory,
# so that the database finds no such stream. A table's stream name is a marker, then two
# characters of a 64-letter alphabet to a unit, an odd last one alone.
table_hidden() {
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys
source, table, out = sys.argv[1:4]
ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._"
units = [0x4840]
for at in range(0, len(table), 2):
    pair = [ALPHABET.index(letter) for letter in table[at:at + 2]]
    units.append(0x3800 + pair[0] + (pair[1] << 6) if len(pair) == 2 else 0x4800 + pair[0])
name = struct.pack("<%dH" % len(units), *units)
data = bytearray(open(source, "rb").read())
# The directory entry: the name at a 128-byte boundary, its length (with the NUL) at 64.
at = data.find(name + b"\0\0")
while at >= 0 and (at % 128 or struct.unpack_from("<H", data, at + 64)[0] != len(name) + 2):
    at = data.find(name + b"\0\0", at + 1)
if at < 0:
    sys.exit("no stream of the table " + table)
data[at + len(name) - 2] += 1
open(out, "wb").write(data)
PY
}

# verdict_damaged: damaged packages; a fault of the engine is told as its crash.
verdict_damaged() {
  local size faults step offset
  # Wine's database code faults on a package whose string pool is missing, whatever else it
  # holds: one message, status 2.
  if table_hidden "$CASES/sample.msi" _StringPool "$OUT/no-string-pool.msi"; then
    tool "$OUT/no-string-pool.msi"
    if [ "$status" -eq 2 ] && grep -qx "custact-check: the installer's engine crashed with exception 0xc0000005 while reading the product code, on \".*no-string-pool\.msi\": the file is damaged, or the engine cannot read it" <<<"$report"; then
      pass
    else
      fail no-string-pool "status $status, expected 2 and the engine's crash: $report"
    fi
  else
    fail no-string-pool "could not build"
  fi
  # 64 bytes overwritten at offsets through the file. Wine's database code faults on some of
  # them, as many as its layout puts there; each run still ends with a report or one message,
  # never a crash trace.
  size=$(stat -c %s "$CASES/sample.msi")
  faults=0
  for step in $(seq 1 40); do
    offset=$((step * size / 41))
    cp "$CASES/sample.msi" "$OUT/damaged.msi"
    head -c 64 /dev/zero | tr '\0' '\377' | dd of="$OUT/damaged.msi" bs=1 seek="$offset" conv=notrunc 2>/dev/null
    tool "$OUT/damaged.msi"
    if grep -q "^custact-check: the installer's engine crashed with exception 0x" <<<"$report"; then
      faults=$((faults + 1))
    fi
    if [ "$status" -eq 2 ] && [ "$(wc -l <<<"$report")" -ne 1 ]; then
      fail "damaged at $offset" "status 2 with more than one line: $report"
    elif [ "$status" -eq 0 ] && ! grep -q ': 4 custom action(s) of the DLL checked ' <<<"$report"; then
      # A table the engine cannot read is no empty table: all four actions, or a finding.
      fail "damaged at $offset" "status $status without the sample's four actions: $report"
    elif [ "$status" -gt 2 ] || grep -qiE 'unhandled|backtrace' <<<"$report"; then
      fail "damaged at $offset" "status $status: $report"
    else
      pass
    fi
  done
  echo "damaged packages: $faults of 40 faulted inside the installer's database code"
  [ "$faults" -gt 0 ] || fail "damaged packages" "none faulted: no run showed how the tool tells a fault of the engine"
}

# The engine: Wine's msiexec with the stand-in framework in a prefix of the run's own.
engine_prefix() {
  prefix_start || { echo "could not create the prefix"; exit 1; }
  trap prefix_stop EXIT
  framework_install v2.0.50727:fv_2_0_50727_42 v4.0.30319:fv_4_0_30319_1
  loader_install
  mkdir -p "$(prefix_path 'C:\checkpkg')"
}
export STANDIN_INSTALL_LOG='C:\checkpkg\record.log' STANDIN_ACCEPT='v2.0.50727|v4.0.30319|'
record() { cat "$(prefix_path "$STANDIN_INSTALL_LOG")" 2>/dev/null; }
phases() { record | sed -n 's|^customactiondata=.*/action=\([a-z]*\).*|\1|p' | paste -sd ' '; }
msiexec_status() {  # msiexec_status CASE ARGS...: msiexec's status; its log in the run's folder
  local name=$1
  shift
  rm -f "$(prefix_path "$STANDIN_INSTALL_LOG")"
  local status=0
  WINEDEBUG=err+msi prefix_wine msiexec "$@" /qn >/dev/null 2>"$OUT/$name.msi-errors" || status=$?
  echo "$status"
}
cleanup() {  # what a failed case leaves: the product, its folder
  msiexec_run /x "$1" /qn
  rm -rf "$(prefix_path "$INSTALL_DIR")"
}
payload=$(prefix_path "$INSTALL_DIR\\payload.txt")
# The try's template is made before the runs that share its cache.
export CUSTACT_TRY_CACHE=$BUILD/try-cache
# try_case NAME [TRY-ARGS...]: try-package.sh on the case's package, as an author runs it, in a
# prefix of its own; its report in NAME.try, its record in NAME.json, its status in `tried`.
try_case() {
  local name=$1
  shift
  tried=0
  env -u STANDIN_INSTALL_LOG -u STANDIN_ACCEPT bash "$SOURCE/scripts/try-package.sh" \
    $([ "$ARCH" = x64 ] && echo --x64) "$CASES/$name.msi" --json "$OUT/$name.json" "$@" \
    >"$OUT/$name.try" 2>&1 || tried=$?
}
tried_phases() {  # tried_phases NAME SCENARIO: the /action= words of the phases that ran in it
  /usr/bin/python3 -c '
import json, sys
for scenario in json.load(open(sys.argv[1]))["scenarios"]:
    if scenario["name"] == sys.argv[2]:
        print(" ".join(phase["word"] for phase in scenario["phases"]))
' "$OUT/$1.json" "$2" 2>/dev/null
}
tried_line() { grep -qE "^$1\.msi : $2" "$OUT/$1.try"; }  # tried_line NAME PATTERN
# A case the try runs as it stands: the default stand-ins, the build's own platform, and any
# file it needs beside the package.
triable() { [ -z "${with_of[$1]//-/}" ] && [ ! -d "$CASES/$1.source" ]; }
# later_built NAME: whether the build made the case's later version; fails the case if not.
later_built() { [ -f "$CASES/$1-later.msi" ] || { fail "$1" "could not build the later version"; return 1; }; }

# try_proof NAME: the case's proof by try-package.sh, where the try can give it; 1 where not.
try_proof() {
  local name=$1 p q
  case ${verdict_of[$name]}:${proof_of[$name]} in
    clean:)
      try_case "$name"
      p=$(tried_phases "$name" install)
      q=$(tried_phases "$name" uninstall)
      if [ "$tried" -eq 0 ] && grep -q '^0 error(s), ' "$OUT/$name.try" &&
         [ "$p" = "install commit" ] && [ "$q" = uninstall ]; then
        pass
      else
        fail "$name" "clean, but the try ended with $tried (install: $p; uninstall: $q): $(grep CUST "$OUT/$name.try")"
      fi ;;
    error:install | warning:install)
      try_case "$name"
      if [ "$tried" -eq 1 ] && tried_line "$name" 'error CUST3101: install: '; then pass; else
        fail "$name" "the try ended with $tried, and no failed install: $(grep CUST "$OUT/$name.try")"
      fi ;;
    error:uninstall)
      try_case "$name"
      if [ "$tried" -eq 1 ] && tried_line "$name" 'error CUST3102: uninstall: ' &&
         ! tried_line "$name" 'error CUST3101: install: '; then
        pass
      else
        fail "$name" "the try ended with $tried, and no failed uninstall: $(grep CUST "$OUT/$name.try")"
      fi ;;
    warning:upgrade)
      later_built "$name" || return 0
      try_case "$name-later" --previous "$CASES/$name.msi"
      if [ "$tried" -eq 1 ] && tried_line "$name-later" "error CUST3109: upgrade: "; then pass; else
        fail "$name" "the try ended with $tried, and no late uninstall phase: $(grep CUST "$OUT/$name-later.try")"
      fi ;;
    *) return 1 ;;
  esac
}

# msiexec_proof NAME: the case's proof by Wine's msiexec in the run's prefix, its package in
# C:\checkpkg.
msiexec_proof() {
  local name=$1 verdict=${verdict_of[$1]} proof=${proof_of[$1]} package="C:\\checkpkg\\$1.msi"
  local s u m p q log last engine extra reason expected_status expected_phases
  case $verdict:$proof in
    *:crash:*)
      # Before the verdict's own proof: a package judged clean on its tables alone still crashes
      # Wine's engine. Costing runs in msiexec's own engine: the build's architecture, as the
      # tool's, and as Windows costs a package of that platform.
      engine=wine
      [ "$ARCH" = x86 ] || engine=/usr/lib/wine/wine64
      log='C:\checkpkg\crash.log'
      rm -f "$(prefix_path "$log")"
      s=$(WINE=$engine msiexec_status "$name" /i "$package" /l*v "$log")
      last=$(tr -d '\r' <"$(prefix_path "$log")" | sed -n 's/^Action start [0-9:]*: \(.*\)\.$/\1/p' | tail -1)
      if [ "$s" -ne 0 ] && [ "$last" = "${proof#crash:}" ] && [ ! -e "$payload" ]; then
        pass
      else
        fail "$name" "install $s, its last action started: $last"
      fi
      cleanup "$package" ;;
    clean:*)
      s=$(msiexec_status "$name" /i "$package")
      p=$(phases)
      u=$(msiexec_status "$name" /x "$package")
      q=$(phases)
      if [ "$s" -eq 0 ] && [ "$u" -eq 0 ] && [ "$p" = "install commit" ] && [ "$q" = uninstall ] && [ ! -e "$payload" ]; then
        pass
      else
        fail "$name" "clean, but install $s ($p), uninstall $u ($q)"
      fi ;;
    error:install | warning:install)
      s=$(msiexec_status "$name" /i "$package")
      if [ "$s" -ne 0 ] && [ ! -e "$payload" ]; then pass; else fail "$name" "the install succeeded ($s)"; fi
      cleanup "$package" ;;
    error:uninstall)
      s=$(msiexec_status "$name" /i "$package")
      u=$(msiexec_status "$name" /x "$package")
      if [ "$s" -eq 0 ] && [ "$u" -ne 0 ]; then pass; else fail "$name" "install $s, uninstall $u"; fi
      cleanup "$package" ;;
    error:nowork:*)
      s=$(msiexec_status "$name" /i "$package")
      if [ "$s" -eq 0 ] && ! phases | grep -qw "${proof#nowork:}"; then pass; else fail "$name" "install $s, phases $(phases)"; fi
      cleanup "$package" ;;
    warning:runs:*)
      s=$(msiexec_status "$name" /i "$package")
      if [ "$s" -eq 0 ] && phases | grep -qw "${proof#runs:}"; then pass; else fail "$name" "install $s, phases $(phases)"; fi
      cleanup "$package" ;;
    error:ran:*)
      s=$(msiexec_status "$name" /i "$package")
      p=$(phases)
      if [ "$s" -eq 0 ] && [ "$p" = "$(tr , ' ' <<<"${proof#ran:}")" ]; then pass; else fail "$name" "install $s, phases $p"; fi
      cleanup "$package" ;;
    error:failed:*)
      s=$(STANDIN_RESULT=1603 STANDIN_RESULT_PHASE=install msiexec_status "$name" /i "$package")
      p=$(phases)
      if [ "$s" -ne 0 ] && [ "$p" = "$(tr , ' ' <<<"${proof#failed:}")" ]; then pass; else fail "$name" "failed install $s, phases $p"; fi
      cleanup "$package" ;;
    error:no-assembly*)
      extra=()
      [ "$proof" = no-assembly ] || extra=("${proof#no-assembly:}")
      s=$(STANDIN_CHECK_ARGUMENTS=1 msiexec_status "$name" /i "$package" "${extra[@]}")
      if [ "$s" -eq 0 ] && record | grep -qE '^assembly=(missing|none)'; then pass; else fail "$name" "install $s, $(record | grep '^assembly=')"; fi
      cleanup "$package" ;;
    error:file-gone)
      s=$(msiexec_status "$name" /i "$package")
      if [ "$s" -eq 0 ] && [ ! -e "$payload" ]; then pass; else fail "$name" "install $s, the payload is still there"; fi
      cleanup "$package" ;;
    error:misplaced)
      s=$(STANDIN_CONFIG_PATH="$INSTALL_DIR\\payload.config" msiexec_status "$name" /i "$package")
      if [ "$s" -ne 0 ] || record | grep -qx 'config=missing'; then pass; else fail "$name" "install $s, the file was in the install folder"; fi
      cleanup "$package" ;;
    warning:modify:*)
      s=$(msiexec_status "$name" /i "$package")
      m=$(msiexec_status "$name" /i "$package" "REMOVE=${proof#modify:}")
      p=$(phases)
      if [ "$s" -eq 0 ] && [ "$m" -eq 0 ] && grep -qw uninstall <<<"$p"; then pass; else fail "$name" "install $s, modify $m ($p)"; fi
      cleanup "$package" ;;
    warning:upgrade)
      later_built "$name" || return
      cp "$CASES/$name-later.msi" "$(prefix_path "C:\\checkpkg\\$name-later.msi")"
      s=$(msiexec_status "$name" /i "$package")
      u=$(msiexec_status "$name" /i "C:\\checkpkg\\$name-later.msi")
      p=$(phases)
      if [ "$s" -eq 0 ] && [ "$u" -eq 0 ] && [ "$p" = "install commit uninstall" ]; then pass; else fail "$name" "install $s, upgrade $u ($p)"; fi
      cleanup "C:\\checkpkg\\$name-later.msi"
      cleanup "$package" ;;
    *:windows:*)
      # What Wine does instead, where Windows does what `why` says.
      IFS=: read -r _ reason expected_status expected_phases <<<"$proof"
      s=$(msiexec_status "$name" /i "$package")
      p=$(phases)
      if [ "$s" = "$expected_status" ] && [ "${p:--}" = "$(tr , ' ' <<<"$expected_phases")" ]; then pass; else
        fail "$name" "Wine's install $s (${p:-no phase}), expected $expected_status ($expected_phases); on Windows ${why[$reason]}"
      fi
      cleanup "$package" ;;
  esac
}

# engine_cases: each case of the part, by the try where it can, else by msiexec.
engine_cases() {
  local name loader
  for name in $(shard_names); do
    built "$name" || continue
    loader=$(loader_of "$name")
    cp "$CASES/$name.msi" "$(prefix_path "C:\\checkpkg\\$name.msi")"
    [ ! -f "$CASES/$name.cab" ] || cp "$CASES/$name.cab" "$(prefix_path "C:\\checkpkg\\$name.cab")"
    [ ! -d "$CASES/$name.source" ] || cp -r "$CASES/$name.source/." "$(prefix_path 'C:\checkpkg')/"
    if triable "$name" && try_proof "$name"; then continue; fi
    [ -z "$loader" ] || loader_swap "$loader"
    msiexec_proof "$name"
    [ -z "$loader" ] || loader_restore
  done
}

# engine_installed: the tool and the engine with a product installed.
engine_installed() {
  local package s m report answers name
  for name in sample feature-removed-alone; do
    built "$name" || return
    cp "$CASES/$name.msi" "$(prefix_path "C:\\checkpkg\\$name.msi")"
  done
  # Wine's msi does not ignore the machine's state when asked to
  # (MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE is a "not supported" fixme): with the sample
  # installed, the tool says so, and its verdict stands.
  package='C:\checkpkg\sample.msi'
  s=$(msiexec_status sample-installed /i "$package")
  report=$(bash "$SOURCE/cmake/wine-run.sh" "$PREFIX" "$BUILD/custact-check.exe" package "$package" | tr -d '\r')
  if [ "$s" -eq 0 ] && grep -q "^note: the engine read this machine's state" <<<"$report" &&
     grep -q '^0 error(s), 0 warning(s): ' <<<"$report"; then
    pass
  else
    fail sample-installed "install $s: $report"
  fi
  msiexec_run /x "$package" /qn
  # The installed-state terms as the verb binds them, beside the engine's own answers on the
  # product installed with one feature removed, where the engine knows the real states. The first
  # two lines show that it does.
  package='C:\checkpkg\feature-removed-alone.msi'
  s=$(msiexec_status installed-states /i "$package")
  m=$(msiexec_status installed-states /i "$package" REMOVE=Docs)
  answers=$(bash "$SOURCE/cmake/wine-run.sh" "$PREFIX" "$BUILD/tests/condition_probe.exe" "$package" \
    '!Main=3' '!Docs=2' '!Docs=3' '?Payload=3' '?DocsText=3' '?DocsText=2' '(&Main=2) AND (!Main=3)' \
    '!Main=3 AND ?DocsText=3' 'NOT Installed OR !Main<>2' '"!Docs"="!Docs"' '!Main="3"' \
    '!NoSuchFeature=3' '?NoSuchComponent=2' | tr -d '\r\0' | grep -aE '^[TFE?] [TFE?] ')
  if [ "$s" -eq 0 ] && [ "$m" -eq 0 ] && [ "$(sed -n 1,2p <<<"$answers" | cut -c1)" = "$(printf 'T\nT')" ] &&
     [ "$(wc -l <<<"$answers")" -eq 13 ] && ! grep -qv '^\(.\) \1 ' <<<"$answers"; then
    pass
  else
    fail installed-states "install $s, modify $m, answers (engine, bound, condition):
$answers"
  fi
  msiexec_run /x "$package" /qn
}

case $MODE:$PART in
  build:)
    build_cases ;;
  verdicts:inputs | verdicts:damaged | verdicts:*/*)
    [ -f "${SARIF_TOOLS:-}/sarif-2.1.0.json" ] || { echo "no SARIF schema in SARIF_TOOLS: run scripts/setup.sh"; exit 1; }
    export SARIF_SCHEMA=$SARIF_TOOLS/sarif-2.1.0.json
    rm -rf "$OUT"
    mkdir -p "$OUT"
    prefix_start || { echo "could not create the prefix"; exit 1; }
    trap prefix_stop EXIT
    if [ "$PART" = inputs ]; then
      verdict_inputs
    elif [ "$PART" = damaged ]; then
      verdict_damaged
    else
      for name in $(shard_names); do built "$name" && check_verdict "$name"; done
    fi ;;
  engine:installed | engine:*/*)
    rm -rf "$OUT"
    mkdir -p "$OUT"
    engine_prefix
    if [ "$PART" = installed ]; then engine_installed; else engine_cases; fi ;;
  *)
    echo "usage: check_package.sh BUILD x86|x64 build | PREFIX verdicts K/N|inputs|damaged | PREFIX engine K/N|installed"
    exit 2 ;;
esac
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
