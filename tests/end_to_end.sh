#!/usr/bin/env bash
# The sample package, built with wixl and installed by Wine's msiexec in a fresh 64-bit prefix
# with the stand-in framework. Every check reads what happened: the stand-in's record, the
# files, msiexec's exit status, its log and Wine's msi errors.
#   end_to_end.sh BUILD x86|x64
set -uo pipefail
BUILD=$(cd "$1" && pwd)
ARCH=$2
PREFIX=$BUILD/e2e-prefix
source "$(dirname "$0")/../scripts/lib/standin-framework.sh"

INSTALL_DIR="$PROGRAM_FILES\\Custact Sample"
CONFIG="$INSTALL_DIR\\payload.config"
PAYLOAD="$INSTALL_DIR\\payload.txt"
ASSEMBLY="$INSTALL_DIR\\SampleInstaller.dll"
# [CommonFilesFolder] is the 32-bit Common Files folder for a package of either platform.
COMMON_FILES='C:\Program Files (x86)\Common Files' COMMON_FOLDER=CommonFilesFolder
if [ "$ARCH" = arm64 ]; then
  # Windows sets it on ARM64 too; Wine 8's installer sets no Program Files or Common Files folder
  # there. The Windows folder exists as well, and only administrators can write it.
  COMMON_FILES='C:\windows' COMMON_FOLDER=WindowsFolder
fi
ROOT=$STANDIN_ROOT
export STANDIN_INSTALL_LOG='C:\e2e\install.log' STANDIN_CONFIG_PATH=$CONFIG
export STANDIN_ACCEPT='v2.0.50727|v4.0.30319|' STANDIN_PROBE_PATH=$PAYLOAD
PACKAGE='C:\e2e\sample.msi'

passed=0
failed=0
check() {  # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL [$case] $what"
  fi
}

record() { cat "$(prefix_path "$STANDIN_INSTALL_LOG")" 2>/dev/null; }
record_has() { grep -qxF -- "$1" <<<"$(record)"; }
record_empty() { [ -z "$(record)" ]; }
exists() { [ -e "$(prefix_path "$1")" ]; }
missing() { ! exists "$1"; }
hex_of() { od -An -v -tx1 | tr -d ' \n'; }
config_for() {
  printf '<?xml version="1.0"?>\n<configuration>\n<startup>\n<supportedRuntime version="v%s"/>\n</startup>\n</configuration>' "$1"
}
file_names() { [ "$(hex_of <"$(prefix_path "$CONFIG")")" = "$(config_for "$1" | hex_of)" ]; }
not() { ! "$@"; }
status_is() { [ "$status" -eq "$1" ]; }
msi_errors_have() { grep -qF -- "$1" "$BUILD/e2e-$case.err"; }
# Wine names the invalid code on the line before the one that names the action it halted at.
halted_by_1() { grep -B1 -F -- "]$1\" returned 1603" "$BUILD/e2e-$case.err" | head -n 1 | grep -qF "invalid Return Code 1"; }
# The log read whole first: grep -q ends at its match, and under pipefail a writer still writing
# to it would fail the check.
msi_log_has() {
  local text
  text=$(iconv -f UTF-8 -t UTF-8 "$(prefix_path "C:\\e2e\\$case.log")") && grep -qE -- "$1" <<<"$text"
}
action_data() {  # action_data VERSION [PHASE]
  printf '/reqversion=%s /installtype=notransaction /action=%s /LogFile= "%s" "%s"' \
    "$1" "${2:-install}" "$ASSEMBLY" "$CONFIG"
}
# The phases ManagedInstall ran, in order, as their action data named them.
phases() { record | sed -n 's|^customactiondata=.*/action=\([a-z]*\) .*|\1|p' | paste -sd ' '; }
phases_are() { [ "$(phases)" = "$1" ]; }

# install CASE [PROPERTY=VALUE...]: msiexec /i, with the case's environment already exported.
install() {
  case=$1
  shift
  rm -f "$(prefix_path "$STANDIN_INSTALL_LOG")"
  status=0
  WINEDEBUG=err+msi prefix_wine msiexec /i "$PACKAGE" /qn /l*v "C:\\e2e\\$case.log" "$@" \
    >/dev/null 2>"$BUILD/e2e-$case.err" || status=$?
  # A custom-action server that dies can leave msiexec's status at 0 (seen under emulation).
  check "no custom-action server died" not msi_errors_have "custom action server pipe"
}
# uninstall: msiexec /x, which runs the uninstall phase while the payload is still there.
uninstall() {
  rm -f "$(prefix_path "$STANDIN_INSTALL_LOG")"
  status=0
  prefix_wine msiexec /x "$PACKAGE" /qn >/dev/null 2>&1 || status=$?
  check "uninstall succeeds" status_is 0
  check "the uninstall phase ran alone" phases_are uninstall
  check "with its own action data, the installer assembly's path included" \
    record_has "customactiondata=$(action_data 2.0.50727 uninstall)"
  check "it ran before RemoveFiles" record_has "probe=present"
  check "uninstall removes the payload" missing "$PAYLOAD"
  check "and the folder" missing "$INSTALL_DIR"
}
ran_from() {  # the stand-in ran ManagedInstall in the custom-action server from DIRECTORY
  check "InstallUtilLib.dll loaded from $1" record_has "attach $ROOT$1\\InstallUtilLib.dll"
  check "ManagedInstall ran in the custom-action server" \
    bash -c "grep -qE '^process=.*msiexec\.exe -Embedding' <<<\"\$1\"" _ "$(record)"
  check "the library was freed while the file still existed" record_has "detach config=present"
}

prefix_start || { echo "could not create the prefix"; exit 1; }
trap prefix_stop EXIT
# First Wine's own runtime loader, with a real assembly's version resource (Mono's mscorlib.dll,
# FileVersion 4.6.57.0) in one directory; then the stand-in loader for everything else.
framework_install v2.0.50727:fv_2_0_50727_42 v4.0.30319:mono
mkdir -p "$(prefix_path 'C:\e2e')"
package_build "$(prefix_path 'C:\e2e\sample.msi')" 2>/dev/null || { echo "wixl failed"; exit 1; }

for wine_loader in mscoree=b ''; do  # Wine's own, explicitly and with no override at all
  WINEDLLOVERRIDES=$wine_loader install "wine-loader-exact${wine_loader:+-b}"
  check "msiexec succeeds" status_is 0
  ran_from v2.0.50727
  check "ManagedInstall saw the file naming 2.0.50727" record_has "config=$(config_for 2.0.50727 | hex_of)"
  check "the file is gone afterwards" missing "$CONFIG"
  WINEDLLOVERRIDES=$wine_loader uninstall
done

WINEDLLOVERRIDES=mscoree=b install wine-loader-newest REQUIRED_VERSION=3.5.0
check "msiexec succeeds" status_is 0
ran_from v4.0.30319
check "ManagedInstall saw the file naming 3.5.0" record_has "config=$(config_for 3.5.0 | hex_of)"
check "the file is gone afterwards" missing "$CONFIG"
WINEDLLOVERRIDES=mscoree=b uninstall

framework_install v2.0.50727:fv_2_0_50727_42 v4.0.30319:fv_4_0_30319_1
loader_install

install required-present
check "msiexec succeeds" status_is 0
ran_from v2.0.50727
check "install, then commit; no rollback" phases_are "install commit"
check "the session gives the same action data" record_has "customactiondata=$(action_data 2.0.50727)"
check "and the commit phase its own" record_has "customactiondata=$(action_data 2.0.50727 commit)"
check "ManagedInstall saw the file naming 2.0.50727" record_has "config=$(config_for 2.0.50727 | hex_of)"
check "the file is gone afterwards" missing "$CONFIG"
check "the payload is installed" exists "$PAYLOAD"
check "the log shows the action run" msi_log_has "Action start [0-9:]+: InstallManaged\\."
uninstall

install required-absent REQUIRED_VERSION=1.1.4322
check "msiexec succeeds" status_is 0
ran_from v4.0.30319
check "the file still names 1.1.4322" record_has "config=$(config_for 1.1.4322 | hex_of)"
check "the file is gone afterwards" missing "$CONFIG"
uninstall

export STANDIN_RESULT=1603
install managed-install-fails
check "msiexec fails with 1603" status_is $((1603 % 256))
ran_from v2.0.50727
check "ManagedInstall returned 1603" record_has "result=1603"
check "the action's 1603 halted the script" msi_errors_have "InstallManaged\" returned 1603"
check "the action passed on ManagedInstall's code" not halted_by_1 InstallManaged
check "the install was rolled back" missing "$PAYLOAD"
check "the file is deleted" missing "$CONFIG"
unset STANDIN_RESULT

STANDIN_ACCEPT='' install no-framework-directory
check "msiexec fails with 1603" status_is $((1603 % 256))
check "the action returned 1" msi_errors_have "invalid Return Code 1"
check "ManagedInstall never ran" record_empty
check "the install was rolled back" missing "$PAYLOAD"
check "the file stays where the action data put it" file_names 2.0.50727
rm -rf "$(prefix_path "$INSTALL_DIR")"

# A later deferred action fails: a second action of the DLL whose configuration folder does not
# exist, so the installer runs the rollback script.
failing_package='
s|    <InstallExecuteSequence>|    <CustomAction Id="SetFailLater" Property="FailLater" Value="/reqversion=2.0.50727 \&quot;C:\\missing\\fail.config\&quot;" />\n    <CustomAction Id="FailLater" BinaryKey="CustactDll" DllEntry="LaunchDotNetCustomAction" Execute="deferred" Impersonate="no" Return="check" />\n    <InstallExecuteSequence>|
s|    </InstallExecuteSequence>|      <Custom Action="SetFailLater" Sequence="4007">NOT Installed</Custom>\n      <Custom Action="FailLater" Sequence="4008">NOT Installed</Custom>\n    </InstallExecuteSequence>|'
package_build "$(prefix_path 'C:\e2e\failing.msi')" "$failing_package" 2>/dev/null || echo "FAIL wixl failed"
# The shipped sample: its rollback phase writes into the program folder. Windows processes the
# rollback script from the last action back, so that phase runs before InstallFiles' rollback
# removes the folder. Wine's msiexec removes the installed files and the folder first: the phase
# runs, finds no folder for its file and ends with 1. That is Wine's order, not Windows'.
PACKAGE='C:\e2e\failing.msi' install fails-after-install
check "msiexec fails with 1603" status_is $((1603 % 256))
check "the installer reports the later action as returned 1603" msi_errors_have "FailLater\" returned 1603"
check "the install phase ran, commit did not" phases_are install
check "the rollback phase ran and ended with 1, before ManagedInstall" halted_by_1 RollbackManaged
check "the install was rolled back" missing "$PAYLOAD"
check "no file is left" missing "$CONFIG"

# A test-only variant whose rollback file lies in a folder that only administrators can write and
# that exists throughout, so the rollback phase reaches ManagedInstall under Wine too.
ROLLBACK_CONFIG="$COMMON_FILES\\custact-e2e-rollback.config"
common_rollback="$failing_package
/action=rollback / s/\\[INSTALLDIR\\]payload.config/[$COMMON_FOLDER]custact-e2e-rollback.config/"
package_build "$(prefix_path 'C:\e2e\common-rollback.msi')" "$common_rollback" 2>/dev/null ||
  echo "FAIL wixl failed"
PACKAGE='C:\e2e\common-rollback.msi' STANDIN_CONFIG_PATH=$ROLLBACK_CONFIG install rollback-reaches-managed
check "msiexec fails with 1603" status_is $((1603 % 256))
check "install, then rollback; no commit" phases_are "install rollback"
check "the rollback phase had its own action data" record_has \
  "customactiondata=$(CONFIG=$ROLLBACK_CONFIG action_data 2.0.50727 rollback)"
check "and its file" record_has "config=$(config_for 2.0.50727 | hex_of)"
check "the install was rolled back" missing "$PAYLOAD"
check "no file is left" missing "$CONFIG"
check "not even the rollback's" missing "$ROLLBACK_CONFIG"

WINEDLLOVERRIDES=mscoree=d install no-runtime-loader
check "msiexec fails with 1603" status_is $((1603 % 256))
check "the action returned 1" msi_errors_have "invalid Return Code 1"
check "nothing was written" missing "$CONFIG"
check "ManagedInstall never ran" record_empty
check "the install was rolled back" missing "$PAYLOAD"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
