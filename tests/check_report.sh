#!/usr/bin/env bash
# custact-check's report as a build reads it, in a prefix of its own with the stand-in framework:
# the machine verb's cases of tests/findings_table.txt, one machine per rule and the correct one,
# each line checked against MSBuild's pattern and its SARIF result; the choices an author makes
# in CI on packages; every SARIF log through the SARIF Multitool's validation.
#   check_report.sh BUILD x86|x64 PREFIX LARGE.msi
# LARGE.msi is the package benchmark's package (the generated_package fixture).
set -uo pipefail
BUILD=$(cd "$1" && pwd)
ARCH=$2
PREFIX=$3
LARGE=$4
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
source "$SOURCE/scripts/lib/standin-framework.sh"
CASES=$BUILD/check-report
rm -rf "$CASES"
mkdir -p "$CASES"
[ -x "${SARIF_TOOLS:-}/Sarif.Multitool" ] || { echo "no SARIF Multitool in SARIF_TOOLS: run scripts/setup.sh"; exit 1; }
export SARIF_SCHEMA=$SARIF_TOOLS/sarif-2.1.0.json

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL [$1] $2"; }

run() {  # run NAME ARGS...: the tool in the cases' folder; `report`, `status`, `lines`
  local name=$1 out
  shift
  out=$(cd "$CASES" && bash "$SOURCE/cmake/wine-run.sh" "$PREFIX" "$BUILD/custact-check.exe" "$@" 2>&1; echo "#$?")
  status=${out##*#}
  report=$(tr -d '\r' <<<"${out%#*}")
  printf '%s\n' "$report" >"$CASES/$name.report"
}

# checked NAME ORIGIN [URI]: the report's finding lines against MSBuild's pattern and NAME.sarif.
checked() {
  lines=$("$SOURCE/tests/findings.py" "$CASES/$1.report" "$CASES/$1.sarif" "$2" "${3:-}") ||
    { fail "$1" "$lines"; return 1; }
}

# Waits are for events; a bound is against a hang only, roomy for a machine ten times slower.
#   wait_for SECONDS COMMAND...: until COMMAND succeeds; false if SECONDS passed first.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

none_of() { [ -z "$(prefix_pids "$1")" ]; }

# ended PID: the background job PID has ended (a zombie until it is waited for).
ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

# seen RUN COMMAND...: prints COMMAND's output once it has any; false, printing nothing, once
# the background run RUN has ended without it.
seen() {
  local run=$1 end=$((SECONDS + 300)) found
  shift
  until found=$("$@"); [ -n "$found" ] || ended "$run" || [ "$SECONDS" -ge "$end" ]; do
    sleep 0.1
  done
  echo "$found"
  [ -n "$found" ]
}

prefix_start || { echo "could not create the prefix"; exit 1; }
trap prefix_stop EXIT
mkdir -p "$(prefix_path 'C:\work')"
framework_root=$(prefix_path "$STANDIN_ROOT")
good_data='/reqversion=2.0.50727 /action=install "C:\work\app.config"'

# The version resource's size in its data entry, past the file's end: the first entry of each
# level of the resource directory, as the fixture has one resource.
damage_version() {
  /usr/bin/python3 - "$1" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
optional = pe + 24
magic = struct.unpack_from("<H", data, optional)[0]
rva = struct.unpack_from("<I", data, optional + (112 if magic == 0x20b else 96) + 16)[0]
for i in range(sections):
    at = optional + optional_size + 40 * i
    size, address, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
    if address <= rva < address + raw_size:
        root = raw + rva - address
offset = 0
for level in range(3):
    entry = struct.unpack_from("<I", data, root + offset + 16 + 4)[0]
    offset = entry & 0x7FFFFFFF
struct.pack_into("<I", data, root + offset + 4, 0x20000)
open(sys.argv[1], "wb").write(data)
PY
}

machine_ready() {
  framework_install v2.0.50727:fv_2_0_50727_42
  loader_install
  export STANDIN_ACCEPT='v2.0.50727|'
}

# machine_case NAME DAMAGE [ACTION-DATA | ARGS...]: the stand-in framework with v2.0.50727, its
# loader and a folder for the file, then DAMAGE (a command); the tool's findings are the case's
# rows of the findings table, one each, or, for a case with none, the action would run.
TABLE=$SOURCE/tests/findings_table.txt
machine_names=()
machine_case() {
  local name=$1 damage=$2 rows
  shift 2
  [ $# -gt 0 ] || set -- "$good_data"
  machine_names+=("$name")
  machine_ready
  eval "$damage"
  run "$name" machine --sarif "$name.sarif" "$@"
  lines=$("$SOURCE/tests/findings.py" --table "$TABLE" machine "$name" "$CASES/$name.report" \
    "$CASES/$name.sarif" custact-check) || { fail "$name" "$lines"; return; }
  rows=$(grep -cE "^CUST[0-9]{4} +machine +$name " "$TABLE")
  if [ -z "$lines" ]; then
    if [ "$status" -eq 0 ] && grep -q '^result: ManagedInstall would run from ' <<<"$report"; then
      pass
    else
      fail "$name" "status $status, expected 0 and no finding: $report"
    fi
  elif [ "$status" -eq 1 ] && [ "$(wc -l <<<"$lines")" -eq "$rows" ]; then
    pass
  else
    fail "$name" "status $status, expected 1 and $rows finding(s): $report"
  fi
}

machine_case machine-ready ''
machine_case no-runtime-loader 'rm "$(prefix_path "$SYSTEM_DIR\\mscoree.dll")"'
machine_case empty-action-data '' ''
machine_case folder-missing '' '/reqversion=2.0.50727 "C:\nowhere\app.config"'
machine_case damaged-version 'damage_version "$framework_root/v2.0.50727/mscorlib.dll"'
machine_case none-accepted 'STANDIN_ACCEPT=""'
machine_case no-managed-installer 'rm "$framework_root/v2.0.50727/InstallUtilLib.dll"'
# A runtime loader that asks for a buffer longer than any path: the action gives up as it does
# when an allocation fails.
machine_case loader-length-no-path 'export STANDIN_DIRECTORY_LENGTH=32768'
unset STANDIN_DIRECTORY_LENGTH
machine_case control-in-version '' "$(printf '/reqversion=2.0\001 "C:\\work\\app.config"')"
machine_case relative-path '' '/reqversion=2.0.50727 /action=install "app.config"'
# After a rolled-back install: the file's folder is gone, and the chosen directory has no
# InstallUtilLib.dll; both, in the action's order.
printf '%s\r\n' "MSI (s) (00:00) [00:00:00:000]: PROPERTY CHANGE: Adding InstallManaged property. Its value is '/reqversion=2.0.50727 /action=install \"C:\\work\\gone\\app.config\"'." \
  'Action start 00:00:00: InstallManaged.' 'Action 00:00:01: Rollback. Rolling back action:' 'Rollback: InstallManaged' \
  >"$CASES/rolled-back.log"
machine_case rolled-back 'rm "$framework_root/v2.0.50727/InstallUtilLib.dll"' --log rolled-back.log
# The same from Wine's own log of the sample's install, rolled back when its action failed: the
# property dump alone, and the rollback shown by InstallFinalize's return value.
cp "$SOURCE/tests/fixtures/wine-rolled-back.log" "$CASES/"
machine_case wine-rolled-back 'rm "$framework_root/v2.0.50727/InstallUtilLib.dll"' --log wine-rolled-back.log InstallManaged
if covered=$("$SOURCE/tests/findings.py" --rules "$TABLE" "$CASES/machine-ready.sarif" machine "${machine_names[@]}"); then
  pass
else
  fail findings-table "$covered"
fi

# Options before action data pasted as several arguments are not part of it.
machine_ready
run pasted machine --sarif pasted.sarif /reqversion=2.0.50727 /action=install 'C:\work\app.config'
if [ "$status" -eq 0 ] && grep -qxF 'action data: "/reqversion=2.0.50727 /action=install C:\work\app.config"' <<<"$report" &&
   [ -s "$CASES/pasted.sarif" ]; then
  pass
else
  fail pasted "status $status: $report"
fi

# The author's choices, on a package with one error and one warning, and on the sample.
package_build "$CASES/sample.msi" >"$CASES/sample.build.log" 2>&1 || fail sample "could not build"
package_build "$CASES/two findings.msi" \
  '/action=install / s|\[INSTALLDIR\]payload.config|[INSTALDIR]payload.config|; /<CustomAction Id="InstallManaged"/,/\/>/ s/Return="check"/Return="ignore"/' \
  >"$CASES/two.build.log" 2>&1 || fail "two findings" "could not build"
error_line='two findings.msi : error CUST2312: "SetInstallManaged": [INSTALDIR] in its Target is no Directory and no property of the package, so it formats to nothing and the path "payload.config" of "InstallManaged" is relative: the file goes into the custom-action server'"'"'s current folder; did you mean [INSTALLDIR]? (install)'
warning_line='two findings.msi : warning CUST2108: "InstallManaged": Return="ignore" hides a failing managed installer'
# choice NAME STATUS EXPECTED-LINES SUMMARY OPTIONS...: the finding lines before the summary,
# exactly; notes (what was not evaluated) are none.
choice() {
  local name=$1 expected_status=$2 expected=$3 summary=$4
  shift 4
  run "$name" package --sarif "$name.sarif" "$@"
  checked "$name" "two findings.msi" "two%20findings.msi" || return
  local shown
  shown=$(grep -v -e '^[0-9]* error(s), ' -e ' : note CUST' <<<"$report")
  if [ "$status" -eq "$expected_status" ] && [ "$shown" = "$expected" ] &&
     grep -q "^$summary: 4 custom action(s) of the DLL checked in " <<<"$report"; then
    pass
  else
    fail "$name" "status $status, expected $expected_status: $report"
  fi
}
choice default 1 "$error_line"$'\n'"$warning_line" '1 error(s), 1 warning(s)' "two findings.msi"
choice ignore-error 0 "$warning_line" '0 error(s), 1 warning(s), 1 ignored' --ignore CUST2312 "two findings.msi"
choice ignore-both 0 '' '0 error(s), 0 warning(s), 2 ignored' "two findings.msi" --ignore CUST2108,CUST2312
choice warnings-as-errors 1 "${warning_line/: warning /: error }" '1 error(s), 0 warning(s), 1 ignored' \
  --warnings-as-errors --ignore CUST2312 "two findings.msi"

# The clean sample stays clean with warnings as errors; the long report is the verbose one.
run clean-strict package --warnings-as-errors sample.msi
[ "$status" -eq 0 ] && [ "$(wc -l <<<"$report")" -eq 1 ] && pass || fail clean-strict "status $status: $report"
run verbose package --verbose sample.msi
if [ "$status" -eq 0 ] && grep -q '^  install: "InstallManaged" runs deferred at 4004, ' <<<"$report" &&
   [ "$(tail -1 <<<"$report" | cut -c1-24)" = '0 error(s), 0 warning(s)' ]; then
  pass
else
  fail verbose "status $status: $report"
fi

# Hostile names and data: with --verbose, every line but the findings starts with the tool's own
# word; only the findings read as findings, to MSBuild's pattern and the guide's (findings.py),
# and no bidirectional control is printed as it is. (wixl and msibuild crash on an action name
# that is not ASCII: a bidirectional control in one is shown in package_rules_test.)
#   forged NAME STATUS ORIGIN VERB ARGS...
bidi=$'\xe2\x80[\x8e\x8f\xaa-\xae]|\xe2\x81[\xa6-\xa9]'
forged() {
  local name=$1 expected=$2 origin=$3 verb=$4
  shift 4
  run "$name" "$verb" --verbose --sarif "$name.sarif" "$@"
  checked "$name" "$origin" "$([ "$verb" = package ] && echo "$origin")" || return
  if [ "$status" -eq "$expected" ] && ! LC_ALL=C grep -qE "$bidi" <<<"$report"; then
    pass
  else
    fail "$name" "status $status, expected $expected: $report"
  fi
}
returns_ignore='/<CustomAction Id="InstallManaged"/,/\/>/ s/Return="check"/Return="ignore"/'
package_build "$CASES/forged-name.msi" "$returns_ignore; s/\"InstallManaged\"/\"f2.msi : error CUST2304: InstallManaged\"/g" \
  >"$CASES/forged.build.log" 2>&1 || fail forged-name "could not build"
package_build "$CASES/setup-error.msi" 's/"InstallManaged"/"Setup error"/g' >>"$CASES/forged.build.log" 2>&1 ||
  fail setup-error "could not build"
forged forged-name 0 forged-name.msi package forged-name.msi
grep -qF '  install: "f2.msi :<U+0020>error CUST2304: InstallManaged" runs deferred at 4004, ' <<<"$report" &&
  grep -qF 'forged-name.msi : warning CUST2108: "f2.msi :<U+0020>error CUST2304: InstallManaged": Return="ignore" ' <<<"$report" &&
  pass || fail forged-name-lines "$report"
forged setup-error 0 setup-error.msi package setup-error.msi
grep -qF '  install: "Setup<U+0020>error" runs deferred at 4004, ' <<<"$report" && pass || fail setup-error-line "$report"
machine_ready
forged forged-data 0 custact-check machine '/reqversion=2.0.50727 /action=install x error CUST1234: forged "C:\work\app.config"'
grep -qxF 'action data: "/reqversion=2.0.50727 /action=install x<U+0020>error CUST1234: forged "C:\work\app.config""' <<<"$report" &&
  pass || fail forged-data-line "$report"
forged bidi-data 0 custact-check machine "/reqversion=2.0.50727 /action=install "$'\xe2\x80\xae\xe2\x81\xa6'"x \"C:\\work\\app.config\""
grep -qF 'action data: "/reqversion=2.0.50727 /action=install <U+202E><U+2066>x ' <<<"$report" && pass ||
  fail bidi-data-line "$report"

# Package names that hold a canonical line's separators, on the package with one error and one
# warning, its error ignored: the line's origin shows them by number, so that MSBuild's pattern
# and the guide's read the one warning, in the file so named, and the run passes.
#   named NAME ORIGIN: the package copied to NAME (relative to the cases' folder, or under it
#   by its full path), ORIGIN the line's
named() {
  local name=$1 origin=$2 file uri
  file=${name#"$full_form\\"}
  cp "$CASES/two findings.msi" "$CASES/$file"
  # Percent-encoded as the tool writes it, with lower-case digits.
  uri=$(/usr/bin/python3 -c 'import re, sys, urllib.parse; print(re.sub("%..", lambda m: m.group().lower(), urllib.parse.quote(sys.argv[1])))' "$file")
  run named package --ignore CUST2312 --sarif named.sarif "$name"
  rm -f "$CASES/$file"
  checked named "$origin" "$uri" || return
  if [ "$status" -eq 0 ] && [ "$(grep -v '^note ' <<<"$lines")" = 'warning CUST2108: "InstallManaged": Return="ignore" hides a failing managed installer' ]; then
    pass
  else
    fail "named $name" "status $status, expected 0 and one warning: $report"
  fi
}
full_form="Z:${CASES//\//\\}"
named 'f.msi : error CUST2304: g.msi' 'f.msi <U+003A> error CUST2304<U+003A> g.msi'
named 'p (3,4): error CUST1: x.msi' 'p (3,4)<U+003A> error CUST1<U+003A> x.msi'
named 'error CUST1: s.msi' 'error CUST1<U+003A> s.msi'
named 'q (3,4)' 'q <U+0028>3,4)'
named 'r (12)' 'r <U+0028>12)'
named "$full_form\\v.msi : Warning CUST3: w.msi" "$full_form\\v.msi <U+003A> Warning CUST3<U+003A> w.msi"
named 'setup (x64).msi' 'setup (x64).msi'

# ICE records: name, type, description, help, table, column, key, separated by tabs.
run ice package --ice "two findings.msi"
tab=$'\t'
# The misspelt folder property is edited in its setter's Target.
expected_ice="${tab}RULES.md#cust2312${tab}CustomAction${tab}Target${tab}SetInstallManaged"
if [ "$status" -eq 1 ] && grep -q "^CUST2312${tab}1${tab}\"SetInstallManaged\": \[INSTALDIR\] .*$expected_ice\$" <<<"$report" &&
   grep -qxF "CUST2108${tab}2${tab}\"InstallManaged\": Return=\"ignore\" hides a failing managed installer${tab}RULES.md#cust2108${tab}CustomAction${tab}Type${tab}InstallManaged" <<<"$report"; then
  pass
else
  fail ice "status $status: $report"
fi

# Usage: an id that names no rule, a SARIF file that cannot be written.
run unknown-id package --ignore CUST9999 sample.msi
[ "$status" -eq 2 ] && grep -qx 'custact-check: --ignore: no rule "CUST9999"' <<<"$report" && pass ||
  fail unknown-id "status $status: $report"
run unwritable package --sarif "$(printf 'Z:%s' "${CASES//\//\\}")" sample.msi
[ "$status" -eq 2 ] && grep -q '^custact-check: cannot write ' <<<"$report" && pass ||
  fail unwritable "status $status: $report"

# The same finding of the same package has the same fingerprint, run after run; others differ.
run again package --sarif again.sarif "two findings.msi"
fingerprints() { /usr/bin/python3 -c 'import json,sys; print(" ".join(r["partialFingerprints"]["custactFinding/v1"] for r in json.load(open(sys.argv[1]))["runs"][0]["results"]))' "$1"; }
first=$(fingerprints "$CASES/default.sarif")
if [ "$first" = "$(fingerprints "$CASES/again.sarif")" ] &&
   [ "$(tr ' ' '\n' <<<"$first" | sort -u | wc -l)" -eq "$(wc -w <<<"$first")" ]; then
  pass
else
  fail fingerprints "$first, then $(fingerprints "$CASES/again.sarif")"
fi

# The rule reference: an entry for every rule of the tool, in id order, and no other, each with
# the tool's texts; every finding line the three documents quote is one the tool gives.
rules=$(/usr/bin/python3 -c 'import json,sys; print("\n".join(r["id"] for r in json.load(open(sys.argv[1]))["runs"][0]["tool"]["driver"]["rules"]))' "$CASES/default.sarif")
documented=$(sed -n 's/^### \(CUST[0-9]\{4\}\)$/\1/p' "$SOURCE/packaging/RULES.md")
if [ -n "$rules" ] && [ "$rules" = "$documented" ]; then
  pass
else
  fail guide-reference "the tool's rules and RULES.md's differ: $(diff <(echo "$rules") <(echo "$documented") | grep '^[<>]' | paste -sd ' ')"
fi
if texts=$("$SOURCE/tests/findings.py" --guide "$SOURCE/packaging/RULES.md" "$SOURCE/tests/findings_table.txt" "$CASES/default.sarif" "$SOURCE/packaging/GUIDE.md" "$SOURCE/packaging/WINE.md"); then
  pass
else
  fail guide-texts "$texts"
fi

# The hostile table: each row a case, its exit status, the stream (out or err) and a line it must
# (must) or must not (not) print, as an extended pattern; "-" for a row judged by its status.
#   row NAME STATUS STREAM must|not PATTERN ARGS...
row() {
  local name=$1 expected=$2 stream=$3 want=$4 pattern=$5 shown found
  shift 5
  (cd "$CASES" && bash "$SOURCE/cmake/wine-run.sh" "$PREFIX" "$BUILD/custact-check.exe" "$@" \
    >"$CASES/$name.out" 2>"$CASES/$name.err" </dev/null)
  status=$?
  shown=$(tr -d '\r' <"$CASES/$name.$stream")
  found=yes
  [ "$pattern" = - ] || grep -qE -- "$pattern" <<<"$shown" || found=no
  if [ "$status" -eq "$expected" ] && { [ "$pattern" = - ] || [ "$found" = "$([ "$want" = must ] && echo yes || echo no)" ]; }; then
    pass
  else
    fail "$name" "status $status, expected $expected; $stream: $shown"
  fi
}
# unforged NAME...: no line those rows printed on standard error reads as a finding, to MSBuild's
# pattern or the guide's.
unforged() {
  local name lines
  for name; do
    lines=$("$SOURCE/tests/findings.py" --none "$CASES/$name.err") && pass || fail "$name-unforged" "$lines"
  done
}
version=$(tr -d '[:space:]' <"$SOURCE/VERSION")
cp "$CASES/sample.msi" "$CASES/victim.msi"
ln -sf victim.msi "$CASES/victim-link.msi"
ln -f "$CASES/victim.msi" "$CASES/victim-hard.msi"
printf '%s\r\n' "MSI (s) (00:00) [00:00:00:000]: PROPERTY CHANGE: Adding InstallManaged property. Its value is '$good_data'." >"$CASES/install.log"
machine_ready
usage='^usage: custact-check machine '
row help 0 out must "$usage" --help
row help-short 0 out must "$usage" -h
row help-question 0 out must "$usage" '-?'
row help-after-verb 0 out must "$usage" package --help
row version 0 out must "^custact-check $version\$" --version
row no-verb 2 err must '^custact-check: no verb' 
row unknown-verb 2 err must '^custact-check: cannot take "frob"' frob
row unknown-option 2 err must '^custact-check: cannot take "--frob"' package --frob sample.msi
row flag-with-value 2 err must '^custact-check: cannot take "--ice=yes"' package --ice=yes sample.msi
row second-package 2 err must '^custact-check: cannot take "other.msi"' package sample.msi other.msi
row option-inside-data 2 err must '^custact-check: cannot take "--ice" inside the action data' machine /reqversion=2.0.50727 --ice 'C:\work\app.config'
row no-value 2 err must '^custact-check: --sarif needs a value' package sample.msi --sarif
row equals-value 0 out must '^0 error\(s\), 1 warning\(s\), 1 ignored' package --ignore=CUST2312 "two findings.msi"
row ids-any-case 0 out must '^0 error\(s\), 0 warning\(s\), 2 ignored' package "two findings.msi" --ignore cust2312,Cust2108
row unknown-id-any-case 2 err must '^custact-check: --ignore: no rule "cust9999"$' package --ignore cust9999 sample.msi
row machine-options-after 0 out must '^result: ManagedInstall would run from ' machine --log install.log InstallManaged --verbose
row machine-log-equals 0 out must '^result: ManagedInstall would run from ' machine --verbose --log=install.log
# A log cut before its end, in the middle of a line, as a failed machine's may be: PROPERTY
# CHANGE lines alone.
printf '%s\r\n' "MSI (s) (00:00) [00:00:00:000]: PROPERTY CHANGE: Adding InstallManaged property. Its value is '$good_data'." \
  'Action start 00:00:00: InstallManaged.' >"$CASES/cut-short.log"
printf 'MSI (s) (00:00) [00:00:01:000]: PROPERTY CHANGE: Adding Other property. Its value is ' >>"$CASES/cut-short.log"
row machine-log-cut-short 0 out must '^action data from the log "cut-short\.log", action "InstallManaged", its value when the action was scheduled$' \
  machine --log cut-short.log
# A log as Wine writes it, the dump alone; one whose dump differs from the value the action was
# scheduled with, which wins.
printf '%s\r\n' "Property(S): ProductCode = {00000000-0000-0000-0000-000000000001}" "Property(S): InstallManaged = $good_data" \
  'Property(S): SetupNote = done' >"$CASES/dumped.log"
row machine-log-dump 0 out must '^action data from the log "dumped\.log", action "InstallManaged", the log.s property dump$' \
  machine --log dumped.log
printf '%s\r\n' "MSI (s) (00:00) [00:00:00:000]: PROPERTY CHANGE: Adding InstallManaged property. Its value is '$good_data'." \
  'Action start 00:00:00: InstallManaged.' \
  "MSI (s) (00:00) [00:00:00:001]: PROPERTY CHANGE: Modifying InstallManaged property. Its current value is '$good_data'. Its new value: '/reqversion=9.9 \"C:\\nowhere\\app.config\"'." \
  'Property(S): InstallManaged = /reqversion=9.9 "C:\nowhere\app.config"' >"$CASES/disagreeing.log"
row machine-log-forms-disagree 0 out must '^action data from the log "disagreeing\.log", action "InstallManaged", its value when the action was scheduled; the log.s property dump differs$' \
  machine --log disagreeing.log InstallManaged
row pasted-then-option 0 out must '^action data: "/reqversion=2\.0\.50727 /action=install C:\\work\\app\.config"$' \
  machine /reqversion=2.0.50727 /action=install 'C:\work\app.config' --ice
row missing-package 2 err must '^custact-check: "nowhere\.msi" does not exist$' package nowhere.msi
row missing-package-code 2 err not '\(error 2\)' package nowhere.msi
row missing-data-file 2 err must '^custact-check: "nowhere\.txt" does not exist$' machine --action-data-file nowhere.txt
row missing-log 2 err must '^custact-check: "nowhere\.log" does not exist$' machine --log nowhere.log InstallManaged
# Text from the command line on standard error: quoted, a space before "error" and the
# right-to-left override shown by number.
forged_text=$'forged error CUST1234: x : error CUST1234: y\xe2\x80\xae'
forged_shown='forged<U\+0020>error CUST1234: x :<U\+0020>error CUST1234: y<U\+202E>'
row forged-missing-package 2 err must "^custact-check: \"$forged_shown\\.msi\" does not exist\$" package "$forged_text.msi"
row forged-missing-data-file 2 err must "^custact-check: \"$forged_shown\\.txt\" does not exist\$" machine --action-data-file "$forged_text.txt"
row forged-option 2 err must "^custact-check: cannot take \"--$forged_shown\": no such option " package "--$forged_text" sample.msi
row forged-timeout 2 err must "^custact-check: --timeout: a number of seconds from 1 to 86400, not \"$forged_shown\"\$" package --timeout "$forged_text" sample.msi
row forged-ignore 2 err must "^custact-check: --ignore: no rule \"$forged_shown\"\$" package --ignore "$forged_text" sample.msi
row forged-log-action 2 err must "^custact-check: the log sets no property \"$forged_shown\": " machine --log install.log "$forged_text"
row forged-sarif-folder 2 err must "^custact-check: cannot write \"$forged_shown\\\\out\\.sarif\" \\(error [0-9]+\\)\$" \
  package --sarif "$forged_text\\out.sarif" sample.msi
unforged forged-missing-package forged-missing-data-file forged-option forged-timeout forged-ignore forged-log-action \
  forged-sarif-folder
# The action-data file: UTF-8 text, its line end, then NUL padding, is read up to the NUL.
{ printf '%s\r\n' "$good_data"; head -c 100001 /dev/zero; } >"$CASES/nul-padded.txt"
row nul-padded 0 out must '^required version: "2\.0\.50727"$' machine --action-data-file nul-padded.txt
# The configuration file's name and path, as CreateFileW takes them: a name over 255
# characters, one of a million, a path over MAX_PATH, and the long-path form that lifts it.
long_name=$(printf 'n%.0s' {1..296}).cfg
long_path_name=$(printf 'p%.0s' {1..251}).cfg  # 255 characters, a name that fits
{ printf '/reqversion=2.0.50727 "C:\\work\\'; head -c 1000000 /dev/zero | tr '\0' m; printf '.cfg"\r\n'; } >"$CASES/million-name.txt"
row machine-long-name 1 out must "^custact-check : error CUST1003: .*: the file's name is 300 characters, more than the 255 that the volume C:\\\\ allows in one name: shorten that name$" \
  machine "/reqversion=2.0.50727 \"C:\\work\\$long_name\""
row machine-million-name 1 out must "^custact-check : error CUST1003: .*: the file's name is 1000004 characters, more than the 255 " \
  machine --action-data-file million-name.txt
row machine-long-path 1 out must '^custact-check : error CUST1003: .*: the path is 2[0-9]{2} characters, more than the 259 that MAX_PATH leaves a path without the' \
  machine "/reqversion=2.0.50727 \"C:\\work\\$long_path_name\""
row machine-long-path-prefix 0 out must '^result: ManagedInstall would run from ' machine "/reqversion=2.0.50727 \"\\\\?\\C:\\work\\$long_path_name\""
package_build "$CASES/long-name.msi" "/action=install / s|\[INSTALLDIR\]payload.config|[INSTALLDIR]$long_name|" >"$CASES/long-name.build.log" 2>&1 ||
  fail long-name "could not build"
row package-long-name 1 out must " : error CUST2311: \"InstallManaged\": .* the file's name is 300 characters" package long-name.msi
# A package whose path is over MAX_PATH, also in the long-path form: Wine's engine crashes
# opening it; Windows Installer is not long-path aware.
deep=$(printf 'd%.0s' {1..150})/$(printf 'e%.0s' {1..120})
mkdir -p "$CASES/$deep"
cp "$CASES/sample.msi" "$CASES/$deep/sample.msi"
row package-long-path 2 err must '^custact-check: ".*sample\.msi": its full path is [0-9]+ characters, more than the 259 ' package "${deep//\//\\}\\sample.msi"
row package-long-path-form 2 err not 'damaged' package "\\\\?\\Z:${CASES//\//\\}\\${deep//\//\\}\\sample.msi"
row child-alone 3 err - - --child
row child-no-arguments 3 err - - --child package
row child-unknown 3 err - - --child frob
row sarif-empty 2 err must '^custact-check: --sarif: an empty file name$' package --sarif '' sample.msi
row sarif-empty-equals 2 err must '^custact-check: --sarif: an empty file name$' package --sarif= sample.msi
row sarif-package 2 err must 'is the package itself$' package --sarif victim.msi victim.msi
row sarif-package-case 2 err must 'is the package itself$' package --sarif VICTIM.MSI victim.msi
row sarif-package-dot 2 err must 'is the package itself$' package --sarif '.\victim.msi' victim.msi
row sarif-package-link 2 err must 'is the package itself$' package --sarif victim-link.msi victim.msi
row sarif-package-hard-link 2 err must 'is the package itself$' package --sarif victim-hard.msi victim.msi
cmp -s "$CASES/sample.msi" "$CASES/victim.msi" && pass || fail sarif-package-kept "victim.msi was changed"
# --sarif onto any input of the run, however spelt: refused before the run reads it, the input
# kept. A short name is Wine's, as winepath gives it.
printf '%s\r\n' "$good_data" >"$CASES/action-data-file.txt"
ln -sf action-data-file.txt "$CASES/data-link.txt"
ln -f "$CASES/action-data-file.txt" "$CASES/data-hard.txt"
ln -sf install.log "$CASES/install-link.log"
cp "$CASES/action-data-file.txt" "$CASES/action-data-file.kept"
cp "$CASES/install.log" "$CASES/install.kept"
short_data=$(basename "$(WINEPREFIX=$PREFIX WINEDEBUG=-all winepath -s "$CASES/action-data-file.txt")")
cp "$CASES/victim.msi" "$CASES/victim-long-name.msi"
short_package=$(basename "$(WINEPREFIX=$PREFIX WINEDEBUG=-all winepath -s "$CASES/victim-long-name.msi")")
data_itself='^custact-check: --sarif: ".*" is the --action-data-file file itself$'
log_itself='^custact-check: --sarif: ".*" is the --log file itself$'
row sarif-data 2 err must "$data_itself" machine --sarif action-data-file.txt --action-data-file action-data-file.txt
row sarif-data-case 2 err must "$data_itself" machine --action-data-file action-data-file.txt --sarif ACTION-DATA-FILE.TXT
row sarif-data-slash 2 err must "$data_itself" machine --sarif ./action-data-file.txt --action-data-file action-data-file.txt
row sarif-data-full 2 err must "$data_itself" machine --sarif "$full_form\\action-data-file.txt" --action-data-file action-data-file.txt
row sarif-data-long-form 2 err must "$data_itself" machine --sarif "\\\\?\\$full_form\\action-data-file.txt" --action-data-file action-data-file.txt
row sarif-data-short 2 err must "$data_itself" machine --sarif "$short_data" --action-data-file action-data-file.txt
row sarif-data-link 2 err must "$data_itself" machine --sarif data-link.txt --action-data-file action-data-file.txt
row sarif-data-hard-link 2 err must "$data_itself" machine --sarif data-hard.txt --action-data-file action-data-file.txt
row sarif-data-given-by-link 2 err must "$data_itself" machine --sarif action-data-file.txt --action-data-file=data-link.txt
row sarif-log 2 err must "$log_itself" machine --sarif install.log --log install.log
row sarif-log-case-action 2 err must "$log_itself" machine --log install.log InstallManaged --sarif=INSTALL.LOG
row sarif-log-full 2 err must "$log_itself" machine --sarif "$full_form\\install.log" --log install.log
row sarif-log-link 2 err must "$log_itself" machine --sarif install-link.log --log install.log
row sarif-package-full 2 err must 'is the package itself$' package --sarif "$full_form\\victim.msi" victim.msi
row sarif-package-long-form 2 err must 'is the package itself$' package --sarif "\\\\?\\$full_form\\victim.msi" victim.msi
row sarif-package-short 2 err must 'is the package itself$' package --sarif "$short_package" victim-long-name.msi
cmp -s "$CASES/action-data-file.txt" "$CASES/action-data-file.kept" && cmp -s "$CASES/install.log" "$CASES/install.kept" &&
  cmp -s "$CASES/sample.msi" "$CASES/victim.msi" && cmp -s "$CASES/sample.msi" "$CASES/victim-long-name.msi" && pass ||
  fail sarif-inputs-kept "an input was changed"
# A log beside an input is written.
row sarif-beside-data 0 out - - machine --sarif action-data-file.sarif --action-data-file action-data-file.txt
[ -s "$CASES/action-data-file.sarif" ] && pass || fail sarif-beside-data-written "no log beside the input"
# A log that cannot be put in place (a folder has the name): nothing is left beside it. (Windows
# also refuses to replace a read-only file; Wine's MoveFileExW replaces it.)
mkdir -p "$CASES/kept"
echo old >"$CASES/kept/old.sarif"
row sarif-not-in-place 2 err must '^custact-check: cannot write "kept" ' package --sarif kept sample.msi
if [ "$(cat "$CASES/kept/old.sarif")" = old ] && ! ls "$CASES"/cck*.tmp >/dev/null 2>&1; then
  pass
else
  fail sarif-not-in-place-left "$(ls "$CASES")"
fi

# A log cut while it is read: long without data (sparse), cut once the check is reading it.
# reading RUN FILE: the check reads FILE (its handle's offset is past the start), or the
# background run RUN has ended.
reading() {
  local pid fd
  ended "$1" && return 0
  for pid in $(prefix_pids 'custact-check\.exe'); do
    for fd in "/proc/$pid/fd"/*; do
      [ "$(readlink "$fd" 2>/dev/null)" = "$2" ] &&
        grep -q '^pos:[[:space:]]*[1-9]' "/proc/$pid/fdinfo/${fd##*/}" 2>/dev/null && return 0
    done
  done
  return 1
}
printf '%s\r\n' "MSI (s) (00:00) [00:00:00:000]: PROPERTY CHANGE: Adding InstallManaged property. Its value is '$good_data'." \
  >"$CASES/cut.log"
truncate -s 16G "$CASES/cut.log"
(cd "$CASES" && bash "$SOURCE/cmake/wine-run.sh" "$PREFIX" "$BUILD/custact-check.exe" machine --log cut.log InstallManaged \
  >"$CASES/cut.out" 2>"$CASES/cut.err" </dev/null) &
reader=$!
wait_for 300 reading "$reader" "$(readlink -f "$CASES/cut.log")"
truncate -s 4096 "$CASES/cut.log"
wait "$reader"
cut_status=$?
if [ "$cut_status" -eq 2 ] && grep -q '^custact-check: "cut\.log" changed while it was read (it was cut): ' <(tr -d '\r' <"$CASES/cut.err"); then
  pass
else
  fail log-cut-while-read "status $cut_status: $(cat "$CASES/cut.out" "$CASES/cut.err")"
fi
rm -f "$CASES/cut.log"

# scripts/check-package.sh, as a Linux build runs it: LF line ends and the tool's status.
lf=$(WINEPREFIX=$PREFIX bash "$SOURCE/scripts/check-package.sh" $([ "$ARCH" = x64 ] && echo --x64) "Z:${CASES//\//\\}\\two findings.msi" 2>&1)
lf_status=$?
if [ "$lf_status" -eq 1 ] && grep -q ' : error CUST2312: ' <<<"$lf" && ! grep -q $'\r' <<<"$lf"; then
  pass
else
  fail check-package-lf "status $lf_status: $(od -c <<<"$lf" | head -5)"
fi

# A long run: the package of the package benchmark, copied from the build's (which the tool only
# reads) to be named as the cases are.
cp "$LARGE" "$CASES/long-report.msi" || fail long-report "no package $LARGE"
# The engine's time limit passed on it, under a name with a forged level and an override: the
# line quotes the package's path (and the step's names).
late_name="late error CUST1234"$'\xe2\x80\xae'.msi
cp "$CASES/long-report.msi" "$CASES/$late_name"
row late-engine 2 err must '^custact-check: the installer.s engine did not end within 1 s while .*, on "late<U\+0020>error CUST1234<U\+202E>\.msi": a larger --timeout ' \
  package --timeout 1 "$late_name"
unforged late-engine
rm -f "$CASES/$late_name"
temporary=$(prefix_path 'C:\users')/$(ls "$(prefix_path 'C:\users')" | grep -vx Public | head -1)/Temp
# walk_under_way: the walk's child, once it has put a file in the run's private folder.
walk_under_way() { ! compgen -G "$temporary/cck*/*" >/dev/null || prefix_pids ' --child package '; }
# during NAME SIGNAL ARGS...: the tool on the long package, its process group sent SIGNAL once
# its walk is under way (in its private folder), as a cancelled CI job's is (Debian's wine
# starts a 64-bit program from start.exe, a process of its own); `status`, and its output in
# NAME.out and NAME.err.
during() {
  local name=$1 signal=$2 pid
  shift 2
  setsid bash -c 'cd "$1" && shift && exec bash "$@"' during "$CASES" "$SOURCE/cmake/wine-run.sh" \
    "$PREFIX" "$BUILD/custact-check.exe" "$@" >"$CASES/$name.out" 2>"$CASES/$name.err" </dev/null &
  pid=$!
  seen "$pid" walk_under_way >/dev/null
  kill "-$signal" -- "-$pid"
  wait "$pid"
  status=$?
}
left_nothing() { ! ls -d "$temporary"/cck* >/dev/null 2>&1 && none_of ' --child '; }
rm -rf "$temporary"/cck*
during interrupt INT package long-report.msi
if [ "$status" -eq 130 ] && grep -qx 'custact-check: interrupted' <(tr -d '\r' <"$CASES/interrupt.err") &&
   wait_for 60 left_nothing; then
  pass
else
  fail interrupt "status $status: $(cat "$CASES/interrupt.err"); left: $(ls "$temporary") $(prefix_pids ' --child ')"
fi
during kill KILL package long-report.msi
# Its folder's owner is known to be gone once none of its processes is left.
wait_for 60 none_of 'custact-check\.exe'
killed=$(ls -d "$temporary"/cck* 2>/dev/null)
row after-kill 0 out - - package sample.msi
if [ "$status" -eq 0 ] && [ -n "$killed" ] && ! ls -d $killed >/dev/null 2>&1; then
  pass
else
  fail stale-folder "killed left: ${killed:-nothing}; after the next run: $(ls "$temporary")"
fi
# The walk's child ended from outside (its Wine process killed, as another process's
# TerminateProcess ends it): the run says so with status 4, never that the file is damaged, and
# leaves no folder behind.
(cd "$CASES" && bash "$SOURCE/cmake/wine-run.sh" "$PREFIX" "$BUILD/custact-check.exe" package long-report.msi \
  >"$CASES/child-killed.out" 2>"$CASES/child-killed.err" </dev/null) &
runner=$!
walker=$(seen "$runner" walk_under_way)
kill -KILL $walker
wait "$runner"
status=$?
shown=$(tr -d '\r' <"$CASES/child-killed.err")
if [ "$status" -eq 4 ] && grep -q '^custact-check: the check was ended from outside: ' <<<"$shown" &&
   ! grep -q 'damaged' <<<"$shown" && ! ls -d "$temporary"/cck* >/dev/null 2>&1; then
  pass
else
  fail child-killed "status $status: $shown; left: $(ls "$temporary")"
fi

# Folders earlier versions left, named without the owner's start time: the next run removes those
# whose pid no process has; a name of another form, or a link, stays, and so does what it points to.
mkdir -p "$temporary/cck4000000-123456" "$temporary/cck4000000-123456x" "$temporary/cck+4000000-1" "$CASES/pointed"
touch "$temporary/cck4000000-123456/custact.dll" "$temporary/cck4000000-123456x/kept" "$CASES/pointed/kept"
ln -sfn "$CASES/pointed" "$temporary/cck4000004-7"
row after-old-form 0 out - - package sample.msi
if [ ! -e "$temporary/cck4000000-123456" ] && [ -e "$temporary/cck4000000-123456x/kept" ] &&
   [ -d "$temporary/cck+4000000-1" ] && [ -e "$CASES/pointed/kept" ] && [ -L "$temporary/cck4000004-7" ]; then
  pass
else
  fail old-form-folder "after the run: $(ls "$temporary" | paste -sd " "); in pointed: $(ls "$CASES/pointed")"
fi
rm -rf "$temporary"/cck*

# Eight runs at once on an installed product: the engine opens one session of it at a time
# (1627 beside another), so the runs take turns, and each gives the answer a lone run gives; its
# findings are those of a run before the install (a note tells the machine's state was read).
row alone-before-install 0 out - - package sample.msi
if msiexec_run /i "Z:${CASES//\//\\}\\sample.msi" /qn; then
  row alone-installed 0 out - - package sample.msi
  for at in 1 2 3 4 5 6 7 8; do
    (cd "$CASES" && bash "$SOURCE/cmake/wine-run.sh" "$PREFIX" "$BUILD/custact-check.exe" package sample.msi \
      >"$CASES/at-once-$at.out" 2>"$CASES/at-once-$at.err" </dev/null; echo "$?" >"$CASES/at-once-$at.status") &
  done
  wait
  differing=$(for at in 1 2 3 4 5 6 7 8; do
    cmp -s "$CASES/alone-installed.out" "$CASES/at-once-$at.out" && cmp -s "$CASES/alone-installed.err" "$CASES/at-once-$at.err" &&
      [ "$(cat "$CASES/at-once-$at.status")" = 0 ] || echo "$at"
  done)
  [ -z "$differing" ] && pass || fail at-once "runs $(echo $differing) differ: $(cat "$CASES/at-once-${differing%%$'\n'*}".{out,err} | tr -d '\r' | head -3)"
  [ "$(grep -v '^note: ' "$CASES/alone-installed.out")" = "$(cat "$CASES/alone-before-install.out")" ] && pass ||
    fail installed-findings "$(diff "$CASES/alone-before-install.out" "$CASES/alone-installed.out" | tr -d '\r' | head -5)"
  # Another check's turn held for longer than --timeout: the check could not finish (3), and
  # nothing is said of the package but that it was not checked.
  holding() { grep -q held "$CASES/holder.out" 2>/dev/null || ended "$1"; }
  product=$(msiinfo export "$CASES/sample.msi" Property | tr -d '\r{}-' | sed -n 's/^ProductCode\t//p' | tr a-f A-F)
  # The holder keeps its turn until the end of its input, a pipe only this script writes: the
  # row's processes are started without it.
  rm -f "$CASES/holder.out" "$CASES/holder.in"
  mkfifo "$CASES/holder.in"
  bash "$SOURCE/cmake/wine-run.sh" "$PREFIX" "$BUILD/tests/hold_mutex.exe" "Local\\custact-check-product-$product" \
    >"$CASES/holder.out" 2>&1 <"$CASES/holder.in" &
  holder=$!
  exec 9>"$CASES/holder.in"
  wait_for 300 holding "$holder"
  row turn-waited-out 3 err must '^custact-check: the check could not finish: another check of the same installed product kept the installer.s engine for the whole time limit \(2 s\), so "sample\.msi" was not checked: ' \
    package --timeout 2 sample.msi 9>&-
  exec 9>&-
  wait "$holder"
  msiexec_run /x "Z:${CASES//\//\\}\\sample.msi" /qn || fail at-once "the sample did not uninstall"
else
  fail at-once "the sample did not install"
fi
# The SARIF log's folder goes while the run works: a message, and nothing made in its place.
mkdir -p "$CASES/vanishing"
# Removed once the walk is under way; the watcher goes with the row if that never came.
(seen "$$" walk_under_way >/dev/null && rm -rf "$CASES/vanishing") &
watcher=$!
row sarif-vanishing-folder 2 err must '^custact-check: cannot write "vanishing' package --sarif 'vanishing\out.sarif' long-report.msi
kill "$watcher" 2>/dev/null
wait "$watcher"
[ ! -e "$CASES/vanishing" ] && pass || fail sarif-vanishing-left "$(ls -R "$CASES/vanishing")"

# The SARIF Multitool's own validation: no error among its results.
for log in "$CASES"/*.sarif; do
  validated=$CASES/validated/$(basename "$log")
  mkdir -p "$CASES/validated"
  if ! (cd "$CASES" && "$SARIF_TOOLS/Sarif.Multitool" validate "$log" -o "$validated" --log ForceOverwrite >"$validated.log" 2>&1); then
    fail "$(basename "$log")" "the Multitool did not run: $(tail -3 "$validated.log")"
  elif /usr/bin/python3 -c 'import json,sys; sys.exit(any(r.get("level") == "error" for r in json.load(open(sys.argv[1], encoding="utf-8-sig"))["runs"][0]["results"]))' "$validated"; then
    pass
  else
    fail "$(basename "$log")" "the Multitool found errors: $(grep -i ': error' "$validated.log")"
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
