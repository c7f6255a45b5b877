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
ROOT=$STANDIN_ROOT
export STANDIN_INSTALL_LOG='C:\e2e\install.log' STANDIN_CONFIG_PATH=$CONFIG
export STANDIN_ACCEPT='v2.0.50727|v4.0.30319|'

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
record_has() { record | grep -qxF -- "$1"; }
record_empty() { [ -z "$(record)" ]; }
exists() { [ -e "$(prefix_path "$1")" ]; }
missing() { ! exists "$1"; }
hex_of() { od -An -v -tx1 | tr -d ' \n'; }
config_for() {
  printf '<?xml version="1.0"?>\n<configuration>\n<startup>\n<supportedRuntime version="v%s"/>\n</startup>\n</configuration>' "$1"
}
file_names() { [ "$(hex_of <"$(prefix_path "$CONFIG")")" = "$(config_for "$1" | hex_of)" ]; }
status_is() { [ "$status" -eq "$1" ]; }
msi_errors_have() { grep -qF -- "$1" "$BUILD/e2e-$case.err"; }
msi_log_has() { iconv -f UTF-8 -t UTF-8 "$(prefix_path "C:\\e2e\\$case.log")" | grep -qE -- "$1"; }
action_data() {
  printf '/reqversion=%s /installtype=notransaction /action=install /LogFile= "%s"' "$1" "$CONFIG"
}

# install CASE [PROPERTY=VALUE...]: msiexec /i, with the case's environment already exported.
install() {
  case=$1
  shift
  rm -f "$(prefix_path "$STANDIN_INSTALL_LOG")"
  status=0
  WINEDEBUG=err+msi prefix_wine msiexec /i 'C:\e2e\sample.msi' /qn /l*v "C:\\e2e\\$case.log" "$@" \
    >/dev/null 2>"$BUILD/e2e-$case.err" || status=$?
}
uninstall() {
  status=0
  prefix_wine msiexec /x 'C:\e2e\sample.msi' /qn >/dev/null 2>&1 || status=$?
  check "uninstall succeeds" status_is 0
  check "uninstall removes the payload" missing "$PAYLOAD"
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
  uninstall
done

WINEDLLOVERRIDES=mscoree=b install wine-loader-newest REQUIRED_VERSION=3.5.0
check "msiexec succeeds" status_is 0
ran_from v4.0.30319
check "ManagedInstall saw the file naming 3.5.0" record_has "config=$(config_for 3.5.0 | hex_of)"
check "the file is gone afterwards" missing "$CONFIG"
uninstall

framework_install v2.0.50727:fv_2_0_50727_42 v4.0.30319:fv_4_0_30319_1
loader_install

install required-present
check "msiexec succeeds" status_is 0
ran_from v2.0.50727
check "the session gives the same action data" record_has "customactiondata=$(action_data 2.0.50727)"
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
check "the action passed on ManagedInstall's code" bash -c '! grep -q "invalid Return Code" "$1"' _ "$BUILD/e2e-$case.err"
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

WINEDLLOVERRIDES=mscoree=d install no-runtime-loader
check "msiexec fails with 1603" status_is $((1603 % 256))
check "the action returned 1" msi_errors_have "invalid Return Code 1"
check "nothing was written" missing "$CONFIG"
check "ManagedInstall never ran" record_empty
check "the install was rolled back" missing "$PAYLOAD"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
