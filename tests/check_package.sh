#!/usr/bin/env bash
# custact-check package against a table of packages: the shipped sample and one variant per
# authoring mistake or correct form, each built with wixl (mended with msibuild where wixl
# cannot say it). Each case has its verdict and the findings it must show, and nothing else.
#   check_package.sh BUILD x86|x64 PREFIX verdicts
#     the tool's verdict on every case, in the test prefix
#   check_package.sh BUILD x86|x64 PREFIX engine
#     Wine's msiexec with the stand-in framework, in a fresh prefix made at PREFIX: every case
#     the tool calls clean installs and uninstalls and runs its phases; every error case fails
#     where the tool says it does, or the case says why only Windows shows it
set -uo pipefail
BUILD=$(cd "$1" && pwd)
ARCH=$2
PREFIX=$3
MODE=$4
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
source "$SOURCE/scripts/lib/standin-framework.sh"
CASES=$BUILD/check-package-$MODE
rm -rf "$CASES"
mkdir -p "$CASES"
INSTALL_DIR="$PROGRAM_FILES\\Custact Sample"
if [ "$ARCH" = x64 ]; then OTHER_ARCH=x86; else OTHER_ARCH=x64; fi

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL [$1] $2"; }

# A sed replacement text for a Windows path: backslashes doubled.
sed_path() { printf '%s' "${1//\\/\\\\}"; }

# build NAME SED-SCRIPT [POST]: the sample changed by the script, for the build's platform (or
# ARCH's), mended as the sample's guide says; POST then edits the package (msibuild).
build() {
  local name=$1 script=$2 post=${3:-}
  ARCH=${CASE_ARCH:-$ARCH} package_build "$CASES/$name.msi" "$script" >"$CASES/$name.build.log" 2>&1 ||
    return 1
  if [ -n "$post" ]; then (cd "$CASES" && eval "$post") >>"$CASES/$name.build.log" 2>&1 || return 1; fi
}

tool() {  # tool MSI [OPTIONS...]: the tool's report in `report`, its status in `status`
  local out msi=$1
  shift
  out=$(cd "$CASES" && bash "$SOURCE/cmake/wine-run.sh" "$PREFIX" "$BUILD/custact-check.exe" \
    package "$@" "Z:${msi//\//\\}" 2>&1; echo "#$?")
  status=${out##*#}
  report=$(tr -d '\r' <<<"${out%#*}")
}

# findings NAME: the tool on the case's package with a SARIF log beside it; each finding line,
# checked against MSBuild's pattern and the SARIF log, as "LEVEL ID: TEXT" in `lines`.
if [ "$MODE" = verdicts ]; then
  [ -f "${SARIF_TOOLS:-}/sarif-2.1.0.json" ] || { echo "no SARIF schema in SARIF_TOOLS: run scripts/setup.sh"; exit 1; }
  export SARIF_SCHEMA=$SARIF_TOOLS/sarif-2.1.0.json
fi
findings() {
  tool "$CASES/$1.msi" --sarif "$1.sarif"
  printf '%s\n' "$report" >"$CASES/$1.report"
  lines=$("$SOURCE/tests/findings.py" "$CASES/$1.report" "$CASES/$1.sarif" \
    "Z:${CASES//\//\\}\\$1.msi" "$1.msi") || { fail "$1" "$lines"; return 1; }
}

names=()
declare -A verdict_of proof_of script_of post_of
# case NAME VERDICT FINDINGS SED [PROOF [POST]]
#   VERDICT: clean (status 0, no finding), warning (status 0, warnings only), error (status 1).
#   FINDINGS: an extended regular expression every finding line must match (at least one).
#   PROOF, for the engine: install (the install fails), uninstall (the install works, the
#   uninstall fails), nowork:PHASE (msiexec succeeds but that phase never ran), file-gone (the
#   installed payload is gone after the install), misplaced (ManagedInstall does not find the
#   file in the install folder), modify:FEATURE (a modify that removes the feature runs the
#   uninstall phase), upgrade (a later version's install runs this one's uninstall phase after its
#   own install phase), windows:WHY (only Windows shows it; the run prints what Wine did).
case_() {
  local name=$1 verdict=$2 findings=$3 script=$4
  names+=("$name")
  verdict_of[$name]=$verdict
  proof_of[$name]=${5:-}
  script_of[$name]=$script
  post_of[$name]=${6:-}
  [ "$MODE" = verdicts ] || { build "$name" "$script" "${6:-}" || fail "$name" "could not build"; return; }
  if ! build "$name" "$script" "${6:-}"; then fail "$name" "could not build: $(tail -3 "$CASES/$name.build.log")"; return; fi
  local lines
  findings "$name" || return
  # Notes say what was not evaluated; the verdict is the errors and warnings.
  lines=$(grep -v '^note ' <<<"$lines")
  local expected_status=0
  [ "$verdict" = error ] && expected_status=1
  if [ "$status" -ne "$expected_status" ]; then
    fail "$name" "status $status, expected $expected_status: $report"
  elif [ "$verdict" = clean ] && [ -n "$lines" ]; then
    fail "$name" "expected no finding, got: $lines"
  elif [ "$verdict" = clean ] && ! { [ "$(grep -vc ' : note CUST' <<<"$report")" -eq 1 ] && grep -qxE '0 error\(s\), 0 warning\(s\): [1-9][0-9]* custom action\(s\) of the DLL checked in install, repair, modify, [a-zA-Z ,]*uninstall, upgrade(, upgrade install)? and administrative' <<<"$report"; }; then
    fail "$name" "expected the one summary line, got: $report"
  elif [ "$verdict" != clean ] && { [ -z "$lines" ] || grep -vqE -- "$findings" <<<"$lines"; }; then
    fail "$name" "expected findings matching '$findings', got: $lines"
  elif [ "$verdict" = warning ] && grep -q '^error ' <<<"$lines"; then
    fail "$name" "expected warnings only, got: $lines"
  else
    pass
  fi
}

install_line='/action=install /'
setter_value='/<CustomAction Id="SetInstallManaged"/,/\/>/'
installed_path=$(sed_path "$INSTALL_DIR\\payload.config")

case_ sample clean '' ''

# Errors: every install fails.
case_ option-after-path error '^error CUST2302: InstallManaged: the last argument .*/LogFile=.* is no valid file name' \
  "$install_line"' s|&quot;\[INSTALLDIR\]payload.config&quot;|& /LogFile=\&quot;[INSTALLDIR]x.log\&quot;|' install
case_ missing-closing-quote error '^error CUST2304: InstallManaged: the path "Sample\\payload.config" is relative' \
  "$install_line"' s|payload.config&quot;|payload.config|' install
case_ path-is-folder error '^error CUST2305: InstallManaged: the path ".*Custact Sample\\" is a folder' \
  "$install_line"' s|\[INSTALLDIR\]payload.config|[INSTALLDIR]|' install
case_ never-made-subfolder error '^error CUST2307: InstallManaged: the folder of ".*\\conf\\payload.config" is not there when the action runs: the package never makes it' \
  "$install_line"' s|\[INSTALLDIR\]payload.config|[INSTALLDIR]conf\\payload.config|' install
# Wine logs a DLL it cannot call and goes on with the install; Windows fails it (error 1723).
case_ misspelt-entry error '^error CUST2103: InstallManaged: its DllEntry "LaunchDotNetCustomActon" is not exported' \
  "/<CustomAction Id=\"InstallManaged\"/ s/DllEntry=\"LaunchDotNetCustomAction\"/DllEntry=\"LaunchDotNetCustomActon\"/" nowork:install
# Wine's custom-action server can write its current folder, so the install goes on there, with
# the file away from the folder the author meant.
case_ mistyped-folder error '^error CUST2304: InstallManaged: the path "payload.config" is relative' \
  "$install_line"' s|\[INSTALLDIR\]payload.config|[INSTALDIR]payload.config|' misplaced
case_ empty-setter error '^error CUST2201: InstallManaged: it runs with empty action data \(its property-setting action SetInstallManaged gives an empty value\)' \
  "$setter_value"' s|Value="[^"]*"|Value=""|' install
case_ unquoted-program-files error '^error CUST2304: InstallManaged: the path "Sample\\payload.config" is relative' \
  "$install_line"' s|&quot;\[INSTALLDIR\]payload.config&quot;|[INSTALLDIR]payload.config|' install
case_ before-install-files error '^(error CUST2307: InstallManaged: the folder of .* is not there when the action runs: not made yet: InstallFiles \(4000\) makes it|warning CUST2111: RollbackManaged: it is sequenced after InstallManaged)' \
  's/Action="InstallManaged" Sequence="4004"/Action="InstallManaged" Sequence="3999"/; s/Action="SetInstallManaged" Sequence="4003"/Action="SetInstallManaged" Sequence="3998"/' install
case_ immediate error '^error CUST2107: InstallManaged: it is immediate, so it gets no action data and fails whenever it runs; make it Execute="deferred"' \
  '/<CustomAction Id="InstallManaged"/,/\/>/ { s/Execute="deferred"/Execute="immediate"/; s/Impersonate="no"/Impersonate="yes"/ }' install
# wixl gives an immediate action that does not impersonate the type it gives rollback and commit.
case_ immediate-no-impersonation error '^error CUST2106: InstallManaged: its type 2049 is immediate, so it gets no action data and fails whenever it runs; wixl writes' \
  '/<CustomAction Id="InstallManaged"/,/\/>/ s/Execute="deferred"/Execute="immediate"/' install
case_ outside-script error '^error CUST2105: InstallManaged: it is sequenced at 6700, outside InstallInitialize' \
  's/Action="InstallManaged" Sequence="4004"/Action="InstallManaged" Sequence="6700"/; s/Action="SetInstallManaged" Sequence="4003"/Action="SetInstallManaged" Sequence="6699"/' \
  nowork:install
case_ setter-after error '^error CUST2201: InstallManaged: it runs with empty action data \(no property-setting action sets InstallManaged before it in this scenario\)' \
  's/Action="SetInstallManaged" Sequence="4003"/Action="SetInstallManaged" Sequence="4007"/' \
  'windows:Wine takes the action data when it runs the script, after the later setter; Windows takes it when it schedules the action'
case_ no-setter error '^error CUST2201: InstallManaged: it runs with empty action data \(no property-setting action' \
  '/<CustomAction Id="SetInstallManaged"/,/\/>/d; /Action="SetInstallManaged"/d' install
case_ not-a-dll error '^error CUST2101: [A-Za-z]+Managed: the Binary entry CustactDll is not a DLL that exports' \
  's/<Binary Id="CustactDll" SourceFile="custact.dll"/<Binary Id="CustactDll" SourceFile="payload.txt"/' nowork:install
# Over the cap the tool reads of a Binary stream: a sparse file of zeros, which is no DLL either;
# wixl takes no absolute source path, so it is named from the staging folder beside the cases.
truncate -s 65M "$CASES/large.bin"
case_ binary-too-large error '^error CUST2102: [A-Za-z]+Managed: the Binary entry CustactDll is larger than the tool reads' \
  's|<Binary Id="CustactDll" SourceFile="custact.dll"|<Binary Id="CustactDll" SourceFile="../'"${CASES##*/}"'/large.bin"|' nowork:install
case_ no-last-argument error '^error CUST2301: InstallManaged: the action data has no last argument' \
  "$install_line"' s|&quot;\[INSTALLDIR\]payload.config&quot;|\&quot;\&quot;|' install
case_ wixl-unmended error '^error CUST2106: (Rollback|Commit)Managed: its type 2049 is immediate, .*fix-wixl-types.sh .*=3329 for a rollback phase, or .*=3585 for a commit phase' \
  '' install \
  'bash "$SOURCE/packaging/fix-wixl-types.sh" "$name.msi" RollbackManaged=2049 CommitManaged=2049'
# Errors: the install works, every uninstall fails.
case_ condition-letter-case error '^error CUST2201: InstallManaged: it runs with empty action data .*\((repair, )?(modify, )?uninstall, upgrade\)' \
  's/Action="InstallManaged" Sequence="4004">NOT Installed/Action="InstallManaged" Sequence="4004">NOT installed/' uninstall
case_ condition-on-setter-only error '^error CUST2201: InstallManaged: it runs with empty action data .*\(repair, modify, uninstall, upgrade\)' \
  's|<Custom Action="InstallManaged" Sequence="4004">NOT Installed</Custom>|<Custom Action="InstallManaged" Sequence="4004" />|' uninstall
case_ uninstall-after-remove-files error '^error CUST2307: UninstallManaged: the folder of .* is not there when the action runs: already removed by RemoveFiles \(3500\) \(uninstall, upgrade\)' \
  's/Action="SetUninstallManaged" Sequence="3401"/Action="SetUninstallManaged" Sequence="3601"/; s/Action="UninstallManaged" Sequence="3402"/Action="UninstallManaged" Sequence="3602"/' uninstall
# Errors: the action never does its work, or undoes the package's own.
case_ in-no-sequence error '^error CUST2104: InstallManaged: it is in no sequence, so it never does its work' \
  '/<Custom Action="InstallManaged"/d' nowork:install
case_ installed-file error '^error CUST2306: InstallManaged: the path ".*\\payload.txt" is a file the package installs' \
  "$install_line"' s|\[INSTALLDIR\]payload.config|[INSTALLDIR]payload.txt|' file-gone
# A damaged or hand-edited sequence: a row naming an action that is in no table.
case_ sequence-names-no-action error '^error CUST2119: NoSuchAction: the sequence names this action, which is neither a standard action nor a row' \
  '' 'windows:Windows fails the install at an action it cannot find ("Action not found"); the run prints what Wine did' \
  'msibuild "$name.msi" -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('"'"'NoSuchAction'"'"', 1600)"'
# Security errors: an elevated action's file where others can write. Wine has one user.
why_security='windows:another user plants a link where the file goes; Wine has no other user'
for folder in TempFolder AppDataFolder LocalAppDataFolder PersonalFolder DesktopFolder CommonAppDataFolder; do
  case_ "in-$folder" error "^error CUST2401: InstallManaged: the file lies in \\[$folder\\], which users other than administrators can write" \
    "$install_line s|\\[INSTALLDIR\\]payload.config|[$folder]payload.config|" "$why_security"
done
case_ below-TempFolder error '^(error CUST2401: InstallManaged: the file lies in \[TempFolder\]|warning CUST2308: InstallManaged: whether the folder of .* exists cannot be known from the package)' \
  "$install_line"' s|\[INSTALLDIR\]payload.config|[TempFolder]custact\\payload.config|' "$why_security"
case_ literal-outside error '^error CUST2401: InstallManaged: the file lies in the folder "c:\\custact\\" directly below the drive.s root, which any user may create first' \
  "$install_line"' s|\[INSTALLDIR\]payload.config|C:\\custact\\payload.config|' "$why_security"

# Warnings: what depends on the machine or the user, or only Windows shows.
CASE_ARCH=$OTHER_ARCH case_ other-platform warning \
  "^warning CUST2110: [A-Za-z]+Managed: the DLL in CustactDll is $ARCH, the package's platform" ''
case_ runs-nowhere warning '^warning CUST2112: InstallManaged: it runs in none of the scenarios' \
  's/Action="InstallManaged" Sequence="4004">NOT Installed/Action="InstallManaged" Sequence="4004">0/'
case_ rollback-after-install warning '^warning CUST2111: RollbackManaged: it is sequenced after InstallManaged, which it undoes' \
  's/Action="SetRollbackManaged" Sequence="4001"/Action="SetRollbackManaged" Sequence="4007"/; s/Action="RollbackManaged" Sequence="4002"/Action="RollbackManaged" Sequence="4008"/'
case_ return-ignore warning '^warning CUST2108: InstallManaged: Return="ignore" hides a failing managed installer' \
  '/<CustomAction Id="InstallManaged"/,/\/>/ s/Return="check"/Return="ignore"/'
case_ option-last warning '^warning CUST2303: InstallManaged: the last argument "/action=install" looks like an option' \
  "$install_line"' s|/action=install \(.*&quot;\)" />|\1 /action=install" />|'
case_ no-reqversion warning '^warning CUST2202: InstallManaged: the action data has no /reqversion= option' \
  "$install_line"' s|/reqversion=\[REQUIRED_VERSION\] ||'
case_ leading-v warning '^warning CUST2203: [A-Za-z]+Managed: /reqversion= gives "v2.0.50727", not three dot-separated numbers' \
  's/<Property Id="REQUIRED_VERSION" Value="2.0.50727"/<Property Id="REQUIRED_VERSION" Value="v2.0.50727"/'
case_ impersonated warning '^warning CUST2109: InstallManaged: it runs impersonated' \
  '/<CustomAction Id="InstallManaged"/,/\/>/ s/Impersonate="no"/Impersonate="yes"/'
case_ unquoted-user-folder warning '^warning CUST2309: InstallManaged: the path comes from an unquoted reference' \
  's|<Directory Id="$(var.ProgramFiles)">|<Directory Id="WindowsFolder">|; s|Name="Custact Sample"|Name="CustactSample"|; '"$install_line"' s|&quot;\[INSTALLDIR\]payload.config&quot;|[INSTALLDIR]payload.config|'

# Clean: correct forms.
case_ property-table clean '' \
  '/<CustomAction Id="SetInstallManaged"/,/\/>/d; /Action="SetInstallManaged"/d; s|<Property Id="REQUIRED_VERSION"|<Property Id="InstallManaged" Value="/reqversion=2.0.50727 /installtype=notransaction /action=install /LogFile= \&quot;'"$installed_path"'\&quot;" />\n    &|'
case_ reqversion-in-property clean '' \
  "$install_line"' s|Value="/reqversion=\[REQUIRED_VERSION\] /installtype=notransaction /action=install /LogFile= |Value="[MANAGEDARGS] |; s|<Property Id="REQUIRED_VERSION"|<Property Id="MANAGEDARGS" Value="/reqversion=2.0.50727 /installtype=notransaction /action=install /LogFile=" />\n    &|'
case_ version-set-earlier clean '' \
  's|<Property Id="REQUIRED_VERSION" Value="2.0.50727" />|<CustomAction Id="SetRequiredVersion" Property="REQUIRED_VERSION" Value="2.0.50727" />|; s|<InstallExecuteSequence>|&\n      <Custom Action="SetRequiredVersion" Sequence="1510" />|'
case_ after-create-folders clean '' \
  's|<Component Id="Payload"|<Directory Id="CONFDIR" Name="conf"><Component Id="Conf" Guid="5A0C9E21-3B7D-4C16-9E4F-2D8B1A6C7E93"><CreateFolder /></Component></Directory>\n          &|; s|<ComponentRef Id="Payload" />|& <ComponentRef Id="Conf" />|; s/Action="\([A-Za-z]*\)" Sequence="400\([1-6]\)"/Action="\1" Sequence="370\2"/; '"$install_line"' s|\[INSTALLDIR\]payload.config|[CONFDIR]payload.config|'
case_ not-remove clean '' \
  's/Action="\(Set\)\{0,1\}InstallManaged" Sequence="\([0-9]*\)">NOT Installed/Action="\1InstallManaged" Sequence="\2">NOT REMOVE/'
# The engine gives the feature's action state in each scenario.
case_ feature-condition clean '' \
  's/Action="\(Set\)\{0,1\}UninstallManaged" Sequence="\([0-9]*\)">REMOVE="ALL"/Action="\1UninstallManaged" Sequence="\2">\&amp;Main=2/'
case_ exit-action clean '' \
  's|<InstallExecuteSequence>|<CustomAction Id="SetAfterSuccess" Property="InstallManaged" Value="/reqversion=9 x" />\n    &\n      <Custom Action="SetAfterSuccess" Sequence="-1" />|'

# Setters and costing: the engine runs the sequence's computing actions itself, in order.
case_ setter-before-costing error '^error CUST2304: InstallManaged: the path "payload.config" is relative' \
  's/Action="SetInstallManaged" Sequence="4003"/Action="SetInstallManaged" Sequence="990"/' misplaced
# A directory-setting action (type 35, which wixl does not write) moves the program folder.
# Wine's engine crashes running it before CostFinalize; Windows sets the folder.
move_dir() { msibuild "$name.msi" -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('MoveInstallDir', 35, 'INSTALLDIR', '$1')" \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('MoveInstallDir', $2)"; }
case_ moved-below-drive-before-costing warning '^warning CUST2505: MoveInstallDir: the engine crashed \(exception 0x[0-9a-f]+\) running it in the install scenario' \
  '' 'windows:Wine'"'"'s engine crashes in a directory-setting action before costing; on Windows the folder moves below the drive' \
  'move_dir "[WindowsVolume]CustactMoved" 995'
case_ moved-below-drive-after-costing error '^error CUST2401: [A-Za-z]+Managed: the file lies in the folder "c:\\custactmoved\\" directly below the drive.s root' \
  '' "$why_security" 'move_dir "[WindowsVolume]CustactMoved" 1001'
# A property found by a search on the target machine is not evaluated: a note, no finding.
case_ searched-folder clean '' \
  's|<Property Id="REQUIRED_VERSION" Value="2.0.50727" />|&\n    <Property Id="CONFDIR"><RegistrySearch Id="ConfSearch" Root="HKLM" Key="SOFTWARE\\Custact" Name="ConfDir" Type="directory" /></Property>|; '"$install_line"' s|\[INSTALLDIR\]payload.config|[CONFDIR]payload.config|'

# Feature and component states: the engine's, in every scenario; installed states bound.
case_ wix-uninstall-form clean '' \
  's/Action="\(Set\)\{0,1\}UninstallManaged" Sequence="\([0-9]*\)">REMOVE="ALL"/Action="\1UninstallManaged" Sequence="\2">(\&amp;Main=2) AND (!Main=3)/'
# wixl drops a lone $ in a condition: $$ gives one.
case_ component-condition clean '' \
  's/Action="\(Set\)\{0,1\}UninstallManaged" Sequence="\([0-9]*\)">REMOVE="ALL"/Action="\1UninstallManaged" Sequence="\2">$$InstallerAssembly=2/'
case_ installed-state-install-phase error '^(error CUST2307: (Install|Commit|Rollback)Managed: the folder of .* is not there when the action runs: already removed by RemoveFiles \(3500\)|warning CUST2111: RollbackManaged: it is sequenced after)' \
  's/Sequence="\(400[1-6]\)">NOT Installed/Sequence="\1">!Main=3/' uninstall

# The DLL of the package's own files (type 17, FileKey=; wixl writes no deferred one).
dll_file='s|<File Id="InstallerAssembly"|<File Id="CustactFile" Name="custact.dll" Source="custact.dll" />\n            &|'
from_file() { msibuild "$name.msi" -q "UPDATE CustomAction SET Type = 3089, Source = 'CustactFile' WHERE Action = '$1'"; }
case_ file-dll clean '' "$dll_file" '' 'from_file InstallManaged'
# Wine logs the DLL it cannot load (126) and goes on; Windows fails the install (1723).
case_ file-dll-before-install-files error '^(error CUST2117: InstallManaged: its DLL is the installed file CustactFile, which is not there when the action runs|error CUST2307: InstallManaged: the folder of .* not made yet|warning CUST2111: RollbackManaged)' \
  "$dll_file"'; s/Action="InstallManaged" Sequence="4004"/Action="InstallManaged" Sequence="3999"/; s/Action="SetInstallManaged" Sequence="4003"/Action="SetInstallManaged" Sequence="3998"/' \
  nowork:install 'from_file InstallManaged'
case_ file-dll-no-setter error '^error CUST2201: InstallManaged: it runs with empty action data' \
  "$dll_file"'; /<CustomAction Id="SetInstallManaged"/,/\/>/d; /Action="SetInstallManaged"/d' install 'from_file InstallManaged'

# Scenarios: a modify that removes one feature; a major upgrade; the administrative install.
docs_feature='s|<Component Id="Payload"|<Component Id="DocsText" Guid="7D2B9C41-5E3A-4F08-B6D1-2C4E8A9F0B13"><File Id="DocsFile" Name="docs.txt" Source="payload.txt" /></Component>\n          &|; s|<Feature Id="Main" Level="1">|<Feature Id="Docs" Level="1"><ComponentRef Id="DocsText" /></Feature>\n    &|'
case_ uninstall-phase-on-remove warning '^warning CUST2118: (Set)?UninstallManaged: its action data asks the managed installer to uninstall in a scenario that keeps the product' \
  "$docs_feature"'; s/Action="\(Set\)\{0,1\}UninstallManaged" Sequence="\([0-9]*\)">REMOVE="ALL"/Action="\1UninstallManaged" Sequence="\2">REMOVE/' \
  modify:Docs
case_ feature-removed-alone clean '' "$docs_feature"
upgrade_late='s|<Property Id="REQUIRED_VERSION"|<Upgrade Id="6B1E4F53-2C7A-4E0B-9B57-3C1D2A8E4F10"><UpgradeVersion Minimum="0.0.1" Maximum="9.0.0" IncludeMaximum="no" Property="OLDERFOUND" /></Upgrade>\n    &|; s|<InstallExecuteSequence>|&\n      <FindRelatedProducts Sequence="25" />\n      <RemoveExistingProducts Sequence="6650" />|'
case_ upgrade-removes-late warning '^warning CUST2115: (Set)?UninstallManaged: RemoveExistingProducts at 6650 removes the old version after the new version.s install phase' \
  "$upgrade_late" upgrade
case_ upgrade-removes-late-guarded clean '' \
  "$upgrade_late"'; s/Sequence="\(340[12]\)">REMOVE="ALL"/Sequence="\1">(REMOVE="ALL") AND (NOT UPGRADINGPRODUCTCODE)/'
case_ upgrade-removes-early clean '' \
  "$(sed 's/Sequence="6650"/Sequence="1450"/' <<<"$upgrade_late")"
# Wine's msiexec runs no administrative install ("not currently supported").
case_ administrative warning '^warning CUST2114: InstallManaged: it is in AdminExecuteSequence' '' \
  'windows:msiexec /a runs AdminExecuteSequence; Wine'"'"'s msiexec does not support administrative installs' \
  'msibuild "$name.msi" -q "INSERT INTO AdminExecuteSequence (Action, Sequence) VALUES ('"'"'SetInstallManaged'"'"', 4001)" -q "INSERT INTO AdminExecuteSequence (Action, Sequence) VALUES ('"'"'InstallManaged'"'"', 4002)"'

# Folders others can write or make, however the path is written.
for where in '[WindowsFolder]Temp\' '[%SystemDrive]\Custact\' '[WindowsVolume]Custact\'; do
  case_ "in-$(tr -dc 'A-Za-z' <<<"$where")" error '^(error CUST2401: InstallManaged: the file lies in |warning CUST2308: InstallManaged: whether the folder)' \
    "$install_line s|\\[INSTALLDIR\\]payload.config|$(sed_path "$where")payload.config|" "$why_security"
done
case_ package-folder-below-drive error '^error CUST2401: [A-Za-z]+Managed: the file lies in the folder "c:\\custactsample\\" directly below the drive.s root' \
  's|<Directory Id="$(var.ProgramFiles)">|<Directory Id="WindowsVolume">|; s|Name="Custact Sample"|Name="CustactSample"|' "$why_security"
case_ written-out-windows warning '^warning CUST2310: InstallManaged: the path "c:\\windows\\custact.config" is written out' \
  "$install_line"' s|\[INSTALLDIR\]payload.config|C:\\Windows\\custact.config|'
# In a 64-bit package the 32-bit Program Files is a folder of the machine like any other.
case_ program-files-32 clean '' 's|<Directory Id="$(var.ProgramFiles)">|<Directory Id="ProgramFilesFolder">|'

# Wrong advice and text.
case_ first-sequence error '^error CUST2107: InstallManaged: its type 2305 is immediate \(Execute="firstSequence"' \
  '' install 'bash "$SOURCE/packaging/fix-wixl-types.sh" "$name.msi" InstallManaged=2305'
case_ async-no-wait warning '^warning CUST2113: InstallManaged: Return="asyncNoWait"' \
  '/<CustomAction Id="InstallManaged"/,/\/>/ s/Return="check"/Return="asyncNoWait"/'

# A DLL in the Binary table that the loader refuses, or whose checksum does not match.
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
case_ dll-entry-outside error '^error CUST2116: [A-Za-z]+Managed: the DLL in the Binary entry CustactDll cannot run: the loader refuses it' \
  '' nowork:install 'damaged_dll entry'
# Wine's loader maps a section that runs past the file; Windows' refuses it (193). The set
# checksum tells either way; what DllMain then meets past the file depends on what Wine mapped
# beside it, and the loading process may crash on it.
case_ dll-sections-past-file error '^error CUST2116: [A-Za-z]+Managed: the DLL in the Binary entry CustactDll cannot run: (the loader refuses it|its PE checksum|the process that loaded it crashed)' \
  '' 'windows:Windows'"'"' loader refuses a section past the file (193); Wine'"'"'s maps it and runs the DLL' 'damaged_dll sections'
case_ dll-checksum error '^error CUST2116: [A-Za-z]+Managed: the DLL in the Binary entry CustactDll cannot run: its PE checksum 0x[0-9a-f]+ does not match' \
  '' 'windows:the loader checks no DLL'"'"'s checksum; the changed code byte is what fails' 'damaged_dll checksum'
# The same damage in a type-17 action's installed file, which the tool takes out of the embedded
# cabinet (wixl stages the sources one folder beside the cases).
for kind in entry checksum; do damaged_bytes "$kind" "$CASES/file-$kind.dll"; done
file_dll() { sed "s|Source=\"custact.dll\" />|Source=\"../${CASES##*/}/file-$1.dll\" />|" <<<"$dll_file"; }
case_ file-dll-entry-outside error '^error CUST2116: InstallManaged: the installed file CustactFile cannot run: the loader refuses it' \
  "$(file_dll entry)" nowork:install 'from_file InstallManaged'
case_ file-dll-checksum error '^error CUST2116: InstallManaged: the installed file CustactFile cannot run: its PE checksum 0x[0-9a-f]+ does not match' \
  "$(file_dll checksum)" 'windows:the loader checks no DLL'"'"'s checksum; the changed code byte is what fails' 'from_file InstallManaged'
# Its cabinet a file beside the package (wixl embeds every cabinet: the stream copied out).
case_ file-dll-cabinet-beside error '^error CUST2116: InstallManaged: the installed file CustactFile cannot run: the loader refuses it' \
  "$(file_dll entry)" nowork:install \
  'from_file InstallManaged && msiinfo extract "$name.msi" sample.cab >"$name.cab" && msibuild "$name.msi" -q "UPDATE Media SET Cabinet = '"'"'$name.cab'"'"' WHERE DiskId = 1"'
# A .NET assembly for the global assembly cache (MsiAssembly rows, which wixl does not write).
assemblies() {
  printf 'Component_\tFeature_\tFile_Manifest\tFile_Application\tAttributes\ns72\ts38\tS72\tS72\tI2\nMsiAssembly\tComponent_\nInstallerAssembly\tMain\tInstallerAssembly\t\t0\n' >MsiAssembly.idt
  printf 'Component_\tName\tValue\ns72\ts255\ts255\nMsiAssemblyName\tComponent_\tName\nInstallerAssembly\tName\tSampleInstaller\nInstallerAssembly\tVersion\t1.0.0.0\nInstallerAssembly\tCulture\tneutral\nInstallerAssembly\tPublicKeyToken\t0123456789abcdef\n' >MsiAssemblyName.idt
  msibuild "$name.msi" -i MsiAssembly.idt -i MsiAssemblyName.idt
}
case_ global-assembly-cache clean '' '' '' assemblies

if [ "$MODE" = verdicts ]; then
  # Not a package, a cut one: one clear message, status 2.
  printf 'not a package' >"$CASES/text.msi"
  head -c 20000 "$CASES/sample.msi" >"$CASES/truncated.msi"
  for file in /no/such.msi "$CASES/text.msi" "$CASES/truncated.msi"; do
    tool "$file"
    if [ "$status" -eq 2 ] && [ "$(wc -l <<<"$report")" -eq 1 ] && grep -q '^custact-check: ' <<<"$report"; then
      pass
    else
      fail "$file" "status $status, expected 2 and one message: $report"
    fi
  done
  # A package for a platform this machine's installer does not run: the engine refuses to open
  # it, and the message says why and what to check instead.
  cp "$CASES/sample.msi" "$CASES/arm64.msi"
  msibuild "$CASES/arm64.msi" -s "Custact sample package" Custact "Arm64;1033"
  tool "$CASES/arm64.msi"
  if [ "$status" -eq 2 ] && grep -q 'does not open packages for its platform (error 1633' <<<"$report"; then
    pass
  else
    fail arm64-template "status $status, expected 2 and the platform named: $report"
  fi
  # A type-17 action's installed file the tool does not take out: a note, the verdict otherwise
  # the package's, and nothing left in the temporary folder.
  cut_cabinet() { head -c -16 file-dll-cabinet-beside.cab >"$1.cab"; }
  while IFS=';' read -r variant why edit; do
    cp "$CASES/file-dll${edit:+-cabinet-beside}.msi" "$CASES/$variant.msi"
    (cd "$CASES" && eval "${edit:-true}") || { fail "$variant" "could not build"; continue; }
    msibuild "$CASES/$variant.msi" -q "UPDATE Media SET Cabinet = '${why%%:*}' WHERE DiskId = 1"
    tool "$CASES/$variant.msi"
    left=$(find "$PREFIX/drive_c/users" -maxdepth 4 -name 'cck*')
    if [ "$status" -eq 0 ] && [ -z "$left" ] &&
       grep -qE "^[^ ]+ : note CUST2506: InstallManaged: its DLL, the installed file CustactFile, ${why#*:}" <<<"$report"; then
      pass
    else
      fail "$variant" "status $status, left '$left', expected the note '${why#*:}': $report"
    fi
  done <<'ROWS'
file-dll-no-cabinet;:is on a Media row with no cabinet;
file-dll-cabinet-path;../sample.cab:is in the cabinet "\.\./sample\.cab", which names no file beside the package;
file-dll-cabinet-no-stream;#none.cab:is in the cabinet #none.cab, which is no stream of the package;
file-dll-cabinet-cut;file-dll-cabinet-cut.cab:(could not be taken out of|comes out of) the cabinet file-dll-cabinet-cut.cab;cut_cabinet file-dll-cabinet-cut
file-dll-cabinet-missing;file-dll-cabinet-gone.cab:(could not be taken out of|is not in) the cabinet file-dll-cabinet-gone.cab;true
ROWS
  # Damaged ones: 64 bytes overwritten at offsets through the file. Wine's database code faults
  # on some of them; each run still ends with a report or one message, never a crash trace.
  size=$(stat -c %s "$CASES/sample.msi")
  faults=0
  for step in $(seq 1 40); do
    offset=$((step * size / 41))
    cp "$CASES/sample.msi" "$CASES/damaged.msi"
    head -c 64 /dev/zero | tr '\0' '\377' | dd of="$CASES/damaged.msi" bs=1 seek="$offset" conv=notrunc 2>/dev/null
    tool "$CASES/damaged.msi"
    if grep -q "the installer's database code failed" <<<"$report"; then faults=$((faults + 1)); fi
    if [ "$status" -eq 2 ] && [ "$(wc -l <<<"$report")" -ne 1 ]; then
      fail "damaged at $offset" "status 2 with more than one line: $report"
    elif [ "$status" -eq 0 ] && ! grep -q ': 4 custom action(s) of the DLL checked in ' <<<"$report"; then
      # A table the engine cannot read is no empty table: all four actions, or a finding.
      fail "damaged at $offset" "status $status without the sample's four actions: $report"
    elif [ "$status" -gt 2 ] || grep -qiE 'unhandled|backtrace' <<<"$report"; then
      fail "damaged at $offset" "status $status: $report"
    else
      pass
    fi
  done
  echo "damaged packages: $faults of 40 faulted inside the installer's database code"
  # An engine that does not answer in time: a package too large for a one-second limit.
  bash "$SOURCE/bench/generate_package.sh" "$CASES/slow.msi" "$BUILD/custact.dll" 5000 400 "$ARCH" >/dev/null 2>&1
  tool "$CASES/slow.msi" --timeout 1
  if [ "$status" -eq 2 ] && grep -q "^custact-check: the installer's engine did not end within 1 s while " <<<"$report"; then
    pass
  else
    fail timeout "status $status, expected 2 and the time limit: $report"
  fi
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
fi

# The engine: Wine's msiexec with the stand-in framework in a fresh prefix.
prefix_start || { echo "could not create the prefix"; exit 1; }
trap prefix_stop EXIT
framework_install v2.0.50727:fv_2_0_50727_42 v4.0.30319:fv_4_0_30319_1
loader_install
mkdir -p "$(prefix_path 'C:\checkpkg')"
export STANDIN_INSTALL_LOG='C:\checkpkg\record.log' STANDIN_ACCEPT='v2.0.50727|v4.0.30319|'
record() { cat "$(prefix_path "$STANDIN_INSTALL_LOG")" 2>/dev/null; }
phases() { record | sed -n 's|^customactiondata=.*/action=\([a-z]*\).*|\1|p' | paste -sd ' '; }
msiexec_status() {  # msiexec_status CASE ARGS...: msiexec's status; its log in the case folder
  local name=$1
  shift
  rm -f "$(prefix_path "$STANDIN_INSTALL_LOG")"
  local status=0
  WINEDEBUG=err+msi prefix_wine msiexec "$@" /qn >/dev/null 2>"$CASES/$name.msi-errors" || status=$?
  echo "$status"
}
cleanup() {  # what a failed case leaves: the product, its folder
  msiexec_run /x "$1" /qn
  rm -rf "$(prefix_path "$INSTALL_DIR")"
}
payload=$(prefix_path "$INSTALL_DIR\\payload.txt")

for name in "${names[@]}"; do
  [ -f "$CASES/$name.msi" ] || continue
  verdict=${verdict_of[$name]}
  proof=${proof_of[$name]}
  cp "$CASES/$name.msi" "$(prefix_path "C:\\checkpkg\\$name.msi")"
  [ ! -f "$CASES/$name.cab" ] || cp "$CASES/$name.cab" "$(prefix_path "C:\\checkpkg\\$name.cab")"
  package="C:\\checkpkg\\$name.msi"
  case $verdict:$proof in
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
    error:install)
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
      # The later version: the same source, one version up.
      build "$name-later" "${script_of[$name]}; s/Version=\"1.0.0\"/Version=\"1.0.1\"/" || fail "$name" "could not build the later version"
      cp "$CASES/$name-later.msi" "$(prefix_path "C:\\checkpkg\\$name-later.msi")"
      s=$(msiexec_status "$name" /i "$package")
      u=$(msiexec_status "$name" /i "C:\\checkpkg\\$name-later.msi")
      p=$(phases)
      if [ "$s" -eq 0 ] && [ "$u" -eq 0 ] && [ "$p" = "install commit uninstall" ]; then pass; else fail "$name" "install $s, upgrade $u ($p)"; fi
      cleanup "C:\\checkpkg\\$name-later.msi"
      cleanup "$package" ;;
    *:windows:*)
      s=$(msiexec_status "$name" /i "$package")
      echo "SKIP [$name] only Windows shows it: ${proof#windows:} (Wine's install: status $s, phases $(phases))"
      cleanup "$package" ;;
  esac
done

# Wine's msi does not ignore the machine's state when asked to (MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE
# is a "not supported" fixme): with the sample installed, the tool says so, and its verdict stands.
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
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
