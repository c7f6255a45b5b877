/*
 * Holds the catalogue of everything the tool can report, as one constant table with a row for each
 * rule: its id, its default level, its texts, and the package table and column it points at. The
 * table is private to this file and is reached in two ways: AllRules gives the whole of it, and
 * FindRule gives one row by id. Findings keep the address of their row and read the id, level,
 * table and column through it, so the table is the one place where these are set. The rows are
 * constant and last for the whole run, and nothing has to be called before they are used.
 * RelativePathMessage stands apart from the table and builds the wording for a relative path.
 */
#include "core/rules.h"

#include <cwchar>
#include <iterator>

#include "core/text_bridge.h"

namespace {

// Short names that keep the rows below readable. The level in a row is a default: PublishFindings
// counts an error as it is, and one error that is not ignored is enough to make the exit status
// kFindings.
constexpr Level E = Level::kError;
// A warning leaves the exit status alone unless the user asks for warnings as errors, when
// PublishFindings raises it for that run; the row here does not change. Notes have no short name
// and are written out as Level::kNote in their rows. They are not raised by that option, so
// choosing between W and a note for a rule decides whether a strict run can fail on it.
constexpr Level W = Level::kWarning;
// The table a finding is placed in unless it names its own. Findings::Add copies it from the rule,
// and it then becomes the first part of the logical location: a rule with kAction broken at row
// Act gives "CustomAction/Act". The spelling has to be that of the Windows Installer table, since
// it also goes into the table field of the ICE record.
constexpr const wchar_t* kAction = L"CustomAction";
// For rules about when an action runs rather than how it is defined: its sequence number, its
// condition, or its place among the others. Rules about another sequence table, such as CUST2114
// and CUST2122, write that table's name out in their rows, so a new rule must not take this
// constant just because it concerns sequencing.
constexpr const wchar_t* kSequence = L"InstallExecuteSequence";

// Each row gives, in this order: id, level, short name, what is wrong, why it matters, what to do,
// table, column. The values are matched to Rule's fields by position, and several neighbours are
// texts, so two swapped ones would still compile. Ids must be unique, because FindRule stops at
// the first match; the order of rows does not matter to it. Rules that concern no package row
// leave table and column empty, as CUST1001 does. A table with an empty column, as in CUST2104,
// means the row as a whole. Changing an id also changes the RULES.md anchor and what users must
// name to ignore it.
const Rule kRules[] = {
    // The machine.
    {L"CUST1001", E, L"NoRuntimeLoader",
     L"The runtime loader mscoree.dll does not load from the system directory, or does not export "
     L"GetCORVersion.",
     L"The action asks the runtime loader in the system directory for the framework's install "
     L"root. Without it, or without its GetCORVersion export, it finds no framework and ends with 1 "
     L"before ManagedInstall, in every scenario.",
     L"Install a .NET Framework on the machine. On 64-bit Windows the x86 build needs the 32-bit "
     L"framework, whose loader is in SysWOW64.",
     L"", L""},
    {L"CUST1002", E, L"EmptyActionData", L"The action data is empty.",
     L"The action takes its version and its file from CustomActionData; with none it ends with 1.",
     L"Set the action's property before it runs, in every scenario it runs in; the package verb "
     L"shows where it is missing.",
     L"", L""},
    {L"CUST1003", E, L"ConfigFileNotWritable",
     L"The runtime configuration file cannot be written where the action data says.",
     L"The action writes its configuration file at the action data's last argument before it "
     L"loads the framework. Where CreateFileW would fail (no folder, a folder by that name, no "
     L"access, a name longer than its volume allows, 255 on NTFS, or a path over MAX_PATH without "
     L"the \\\\?\\ prefix) it ends with 1.",
     L"Make the last argument the quoted absolute path of a file in a folder that exists when the "
     L"action runs, each name at most 255 characters and the path at most 259.",
     L"", L""},
    {L"CUST1004", E, L"DamagedVersionResource",
     L"Reading a framework directory's mscorlib.dll version resource crashes or hangs.",
     L"The action reads each accepted directory's runtime version from mscorlib.dll with the "
     L"version API. The check makes that reading in a process of its own; where it crashed (a "
     L"version resource that runs past the file's end makes the version API read outside the "
     L"file) or did not end, the action would take the custom-action server down with it.",
     L"Repair or reinstall that framework: its mscorlib.dll is damaged.", L"", L""},
    {L"CUST1005", E, L"NoFrameworkDirectory", L"No framework directory is listed.",
     L"The action lists the install root's subdirectories that the runtime loader accepts as "
     L"runtime versions. With none it has no InstallUtilLib.dll to load and ends with 1.",
     L"Install a .NET Framework of the build's architecture, and check that InstallRoot names its "
     L"folder.",
     L"", L""},
    {L"CUST1006", E, L"ManagedInstallerNotReady",
     L"The chosen directory's InstallUtilLib.dll would not give ManagedInstall.",
     L"The action loads InstallUtilLib.dll from the chosen framework directory and calls its "
     L"ManagedInstall export. When the file is missing, is a folder, is built for the other "
     L"architecture, does not load or lacks the export, it ends with 1; when loading it crashes "
     L"or hangs (its DllMain runs), the custom-action server dies with it. The check makes those "
     L"two calls in a process of its own, and the message says which.",
     L"Repair that framework, or name in /reqversion= one whose InstallUtilLib.dll is intact.", L"",
     L""},
    {L"CUST1007", E, L"OutOfMemory", L"The check ran out of memory while it listed the frameworks.",
     L"The action's own code ran in the check and could not allocate, or the runtime loader asked "
     L"for a buffer longer than any path (more than 32767 characters), which the action takes as "
     L"the same failure; the action ends with 1 there too.",
     L"Run the check again with more memory free; when it fails again, repair the .NET Framework, "
     L"whose runtime loader gives lengths no path has.",
     L"", L""},
    {L"CUST1008", E, L"VersionNotCarried",
     L"The required version holds a control character that XML cannot carry.",
     L"The action writes the required version into its XML configuration file. XML 1.0 cannot "
     L"carry the controls U+0001 to U+001F other than tab, line feed and carriage return, so the "
     L"action writes no file and ends with 1. No framework directory could match such a version: "
     L"no file name holds those characters.",
     L"Take the control character out of the /reqversion= value, or out of the property it is "
     L"formatted from.",
     L"", L""},

    // A package: the action's definition and its place in the sequence.
    {L"CUST2101", E, L"BinaryNotTheDll",
     L"The action's Binary entry is not a DLL that exports LaunchDotNetCustomAction.",
     L"The action names the DLL's entry, but its Binary row holds another file. The engine cannot "
     L"call it, and the install fails wherever the action runs (error 1723 on Windows).",
     L"Put custact.dll of the package's platform in the Binary row.", kAction, L"Source"},
    {L"CUST2102", E, L"BinaryTooLarge", L"The action's Binary entry is larger than the check reads.",
     L"A Binary stream over the check's cap is not inspected; custact.dll is far smaller, so the "
     L"entry is not the DLL.",
     L"Put custact.dll in the Binary row.", kAction, L"Source"},
    {L"CUST2103", E, L"EntryNotExported", L"The action's DllEntry is not exported by the DLL.",
     L"The engine calls the DllEntry by name, and the DLL exports only LaunchDotNetCustomAction. "
     L"Any other name fails the install wherever the action runs: error 1723 on Windows (Wine logs "
     L"it and goes on).",
     L"DllEntry=\"LaunchDotNetCustomAction\".", kAction, L"Target"},
    {L"CUST2104", E, L"NotSequenced", L"The action is in no sequence.",
     L"The action has no row in InstallExecuteSequence, so the engine never runs it and the managed "
     L"installer never does its work.",
     L"Schedule it in InstallExecuteSequence between InstallInitialize and InstallFinalize.",
     kAction, L""},
    {L"CUST2105", E, L"OutsideScript",
     L"The action is sequenced outside InstallInitialize ... InstallFinalize.",
     L"A deferred, rollback or commit action is written into the installation script; outside "
     L"InstallInitialize ... InstallFinalize no script is written, and Windows ends the install "
     L"there with internal error 2762 (ICE77 reports it). Wine skips the action and goes on.",
     L"Give it a sequence number between InstallInitialize and InstallFinalize: after InstallFiles "
     L"for an install, before RemoveFiles for an uninstall.",
     kSequence, L"Sequence"},
    {L"CUST2106", E, L"WixlImmediateType",
     L"The action's type is immediate without impersonation: the type wixl writes for rollback and "
     L"commit.",
     L"wixl writes Execute=\"rollback\" and Execute=\"commit\" as type 2049, an immediate action. "
     L"It runs outside the script with no action data, and the DLL returns 1, which fails the "
     L"install.",
     L"Mend the built package with the sample's fix-wixl-types.sh: PACKAGE.msi ACTION=3329 for the "
     L"action whose data says /action=rollback, ACTION=3585 for /action=commit.",
     kAction, L"Type"},
    {L"CUST2107", E, L"Immediate", L"The action is immediate.",
     L"An immediate action gets no CustomActionData: the DLL returns 1, and the install fails "
     L"wherever it runs.",
     L"Execute=\"deferred\" (or rollback, commit), with its action data set by a property-setting "
     L"action of the same name.",
     kAction, L"Type"},
    {L"CUST2108", W, L"ReturnIgnore", L"Return=\"ignore\" hides a failing managed installer.",
     L"With Return=\"ignore\" the engine goes on when the DLL returns 1, so a managed installer "
     L"that failed leaves a product that says it is installed.",
     L"Return=\"check\".", kAction, L"Type"},
    {L"CUST2109", W, L"Impersonated",
     L"A deferred action in a per-machine package runs impersonated.",
     L"Impersonate=\"yes\" runs the action as the user: on Windows with UAC that is without "
     L"elevation, so a managed installer that changes the machine fails. Wine has one user and "
     L"does not show it. Where its file goes into a folder only administrators can write, the "
     L"error CUST2403 says so instead.",
     L"Impersonate=\"no\".", kAction, L"Type"},
    {L"CUST2110", W, L"PlatformMismatch",
     L"The DLL's architecture is not the package's platform.",
     L"The engine runs the DLL in a custom-action server of the DLL's architecture, which sees that "
     L"architecture's registry view and framework: an x86 DLL in an x64 package runs the 32-bit "
     L"framework.",
     L"Put the DLL built for the package's platform in its Binary row.", L"Binary", L"Data"},
    {L"CUST2111", W, L"RollbackAfterAction",
     L"A rollback action is sequenced after the action it undoes.",
     L"The engine schedules a rollback action when the script reaches it. When the deferred action "
     L"before it fails, the rollback is not scheduled yet and does not run.",
     L"Sequence the rollback action just before the deferred action it undoes.", kSequence,
     L"Sequence"},
    {L"CUST2112", W, L"RunsInNoScenario", L"The action runs in none of the scenarios.",
     L"Its condition is false in first install, repair, modify, uninstall and upgrade alike, so "
     L"it never does its work.",
     L"Check the condition's property names and their letter case (Installed, REMOVE=\"ALL\").",
     kSequence, L"Condition"},
    {L"CUST2113", W, L"ReturnAsyncNoWait",
     L"The action's Return is invalid authoring for a DLL action of its phase.",
     L"Only an executable may run asynchronously without waiting (Return=\"asyncNoWait\") and "
     L"outlive the install; every other kind of action must end within the session. A rollback "
     L"action cannot run asynchronously at all (Return=\"asyncWait\"). Either way the engine "
     L"does not take the managed installer's result as authored.",
     L"Return=\"check\".", kAction, L"Type"},
    {L"CUST2114", W, L"InAdministrativeInstall",
     L"The action runs in an administrative install.",
     L"msiexec /a runs AdminExecuteSequence, which only unpacks the package to a network folder. A "
     L"managed installer run there installs nothing the product needs and may change the machine "
     L"that makes the network image.",
     L"Schedule the action in InstallExecuteSequence only.", L"AdminExecuteSequence", L"Action"},
    {L"CUST2115", W, L"UpgradeRemovesAfterInstall",
     L"In a major upgrade, this uninstall phase of the old version runs after the new version's "
     L"install phase.",
     L"With RemoveExistingProducts after InstallFiles (after InstallExecute or InstallFinalize), "
     L"the new version installs first and the old one is removed afterwards: its uninstall phase "
     L"then undoes what the new version's install phase did.",
     L"Condition the uninstall phase and its setter on (REMOVE=\"ALL\") AND (NOT "
     L"UPGRADINGPRODUCTCODE), or schedule RemoveExistingProducts before InstallInitialize.",
     kSequence, L"Condition"},
    {L"CUST2116", E, L"DamagedDll", L"The loader refuses the DLL, or its checksum does not match.",
     L"The check loads the Binary entry's DLL, or a type-17 action's installed file taken out of "
     L"the package's cabinet, with LoadLibraryW and GetProcAddress in a disposable process, as the "
     L"custom-action server will, without calling it. A DLL the loader refuses (an entry point "
     L"outside the image, sections past the file, forwards to nowhere), or whose PE checksum is set "
     L"and does not match its bytes, is damaged: the action fails wherever it runs.",
     L"Put an intact custact.dll in the Binary row, or in the package's files.", kAction,
     L"Source"},
    {L"CUST2117", E, L"InstalledDllMissing",
     L"The action's DLL is an installed file that is not there when it runs.",
     L"A type-17 action (FileKey=) loads its DLL from the file the package installs. Sequenced "
     L"before InstallFiles on install, after RemoveFiles on removal, or in a scenario that does "
     L"not install that file, it finds no DLL and fails.",
     L"Use a Binary entry (BinaryKey=), or sequence the action after InstallFiles and its "
     L"uninstall phase before RemoveFiles.",
     kAction, L"Source"},

    {L"CUST2118", W, L"UninstallKeepsProduct",
     L"The uninstall phase runs in a scenario that keeps the product.",
     L"A modify that removes one feature sets REMOVE to that feature, so an uninstall phase "
     L"conditioned on REMOVE rather than REMOVE=\"ALL\" runs there: the managed installer "
     L"uninstalls while the product stays.",
     L"Condition the uninstall phase and its setter on REMOVE=\"ALL\".", kSequence, L"Condition"},

    {L"CUST2119", E, L"UnknownSequenceAction",
     L"The sequence names an action the engine cannot run.",
     L"Each action of InstallExecuteSequence and AdminExecuteSequence is a standard action or a "
     L"row of the CustomAction table of a type the engine runs, with its source and target. The "
     L"engine cannot run any other and ends the install there; a damaged CustomAction table "
     L"reads as missing rows, types of no kind or empty sources.",
     L"Add the missing CustomAction row, or rebuild the package: its tables are damaged.",
     kSequence, L"Action"},
    {L"CUST2120", Level::kNote, L"RollbackDisabled",
     L"The package disables rollback, so this rollback or commit phase never runs.",
     L"With rollback disabled (the DISABLEROLLBACK or RollbackDisabled property, or the "
     L"DisableRollback policy) the engine writes no rollback script and runs neither rollback "
     L"nor commit actions. A managed installer whose cleanup lives in its commit phase never "
     L"does it, and a failed install keeps what its install phase did. The note comes from the "
     L"package's own properties: the policy is the target machine's, which no package shows, so "
     L"it is not evaluated.",
     L"Do not set DISABLEROLLBACK or RollbackDisabled in a package whose managed installer has "
     L"rollback or commit work; the policy is the administrator's.",
     kAction, L""},
    {L"CUST2121", E, L"DirectoryBeforeCosting",
     L"A directory-setting action (type 35) is sequenced before CostFinalize.",
     L"A type-35 action sets a directory with MsiSetTargetPath, which works only once costing "
     L"has resolved the directories: before CostFinalize Windows fails it with internal error "
     L"2732. Before costing a folder is moved by setting its Directory property with a type-51 "
     L"action, which CostFinalize then takes. Wine's engine crashes there instead.",
     L"Make it a type-51 action on the directory's property (WiX's SetDirectory writes one), "
     L"or sequence it after CostFinalize.",
     kSequence, L"Sequence"},
    {L"CUST2122", E, L"InUserInterfaceSequence",
     L"A deferred, rollback or commit action is in InstallUISequence.",
     L"A deferred action must be scheduled in the execute sequence, between InstallInitialize "
     L"and InstallFinalize, where the script is written. InstallUISequence runs only with a full "
     L"or reduced user interface, before the execute sequence, and writes no script: an install "
     L"started that way fails there, one started silently (/qn) skips it. "
     L"Only Windows with a user interface shows it.",
     L"Schedule the action in InstallExecuteSequence alone.", L"InstallUISequence", L"Action"},

    {L"CUST2123", E, L"PhaseAgainstActionWord",
     L"The action's script is not the phase its /action= word names.",
     L"The managed installer runs the phase its action data's /action= word names; the engine "
     L"runs a rollback action only when a later action fails, a commit action only once the "
     L"install has succeeded, and a deferred one in every install that schedules it. A rollback "
     L"action that says /action=install installs while the install is undone; rollback and "
     L"commit swapped, or both made deferred, undo a successful install.",
     L"Give each action the type of its word: install and uninstall deferred (3073), rollback "
     L"3329, commit 3585.",
     kAction, L"Type"},

    // A package: the action data.
    {L"CUST2201", E, L"EmptyActionData", L"The action runs with empty action data.",
     L"A deferred action's CustomActionData is the value of the property of its name when it is "
     L"scheduled. When no property-setting action sets it before then, or one sets it empty, the "
     L"DLL returns 1 and the install or the uninstall fails.",
     L"Schedule the property-setting action (type 51, its property the action's name) before the "
     L"action, with the same condition or none.",
     kAction, L""},
    {L"CUST2202", W, L"NoRequiredVersion", L"The action data has no /reqversion= option.",
     L"Without /reqversion= the DLL runs the newest framework on the machine, which may not be the "
     L"one the managed installer was built for.",
     L"Add /reqversion= with the framework's version, such as /reqversion=2.0.50727.", kAction,
     L""},
    {L"CUST2203", W, L"MalformedRequiredVersion",
     L"/reqversion= is not three dot-separated numbers.",
     L"The DLL compares the value with each framework directory's runtime version, three numbers "
     L"such as 2.0.50727. Any other form never matches, so the newest framework runs.",
     L"Three numbers, without a leading v: /reqversion=2.0.50727.", kAction, L""},
    {L"CUST2204", E, L"NoInstallerAssembly",
     L"The action data gives the managed installer no installer assembly.",
     L"The managed installer runs the installer classes of each assembly named before the "
     L"configuration file's path, every argument there that is no option. With none, or with "
     L"an empty one (a [#key] that names no File row formats to nothing), it has nothing to run "
     L"and the phase fails.",
     L"Put the assembly's quoted path before the file's: \"[#FileKey]\" "
     L"\"[INSTALLDIR]app.config\".",
     kAction, L""},
    {L"CUST2205", E, L"InstallerAssemblyNotThere",
     L"The installer assembly is not there when the action runs.",
     L"The managed installer loads the assembly from the path the action data gives. In a "
     L"scenario that does not install its file (a feature left out, as msiexec ADDLOCAL= or a "
     L"modify leaves it), or after RemoveFiles, no file is there and the phase fails. An "
     L"assembly that an MsiAssembly row without File_Application puts in the global assembly "
     L"cache is not in its component's folder, and the engine commits it to the cache only "
     L"when InstallFinalize succeeds, after every deferred phase.",
     L"Keep the assembly in a feature that is always installed (Absent=\"disallow\"; wixl drops "
     L"it, so set the Feature row's Attributes to 16), and sequence the uninstall phase before "
     L"RemoveFiles. Install it privately: its MsiAssembly row's File_Application names its key "
     L"path file, or it has no MsiAssembly row.",
     kAction, L""},

    // A package: the runtime configuration file the action writes.
    {L"CUST2301", E, L"NoConfigFilePath", L"The action data has no last argument.",
     L"The DLL writes its configuration file at the action data's last argument; without one it "
     L"writes none and returns 1.",
     L"End the action data with the quoted path of the file: \"[INSTALLDIR]app.config\".", kAction,
     L""},
    {L"CUST2302", E, L"InvalidConfigFilePath", L"The last argument is no valid file name.",
     L"A character that no Windows file name holds (a quote out of place, an option after the "
     L"path) makes CreateFileW fail, and the DLL returns 1.",
     L"Put the quoted path last, after every option.", kAction, L""},
    {L"CUST2303", W, L"OptionLast", L"The last argument looks like an option.",
     L"The DLL takes the last argument as its file's path, whatever it is: an option there becomes "
     L"a file by that name in the custom-action server's current folder.",
     L"Put the path last.", kAction, L""},
    {L"CUST2304", E, L"RelativeConfigFilePath", L"The configuration file's path is relative.",
     L"A relative path is taken from the custom-action server's current folder (under Wine, the "
     L"folder msiexec was started from), not the package's; a misspelt folder property or an "
     L"unquoted path with a space gives one. The file lands there, far from where the author "
     L"meant it.",
     L"Quote the path, and use a folder property the package defines: \"[INSTALLDIR]app.config\".",
     kAction, L""},
    {L"CUST2305", E, L"ConfigFilePathIsFolder", L"The configuration file's path is a folder.",
     L"CreateFileW cannot make a file where a folder is, so the DLL returns 1.",
     L"Name a file in the folder: \"[INSTALLDIR]app.config\".", kAction, L""},
    {L"CUST2306", E, L"ConfigFileIsInstalledFile",
     L"The configuration file's path is a file the package installs.",
     L"The DLL writes its configuration over the installed file and deletes it afterwards, so the "
     L"product loses that file.",
     L"Give the configuration a file of its own, such as \"[INSTALLDIR]custact.config\".", kAction,
     L""},
    {L"CUST2307", E, L"FolderMissing",
     L"The configuration file's folder is not there when the action runs.",
     L"In that scenario the folder is not made yet, is already removed, or is never made by the "
     L"package: CreateFileW fails and the DLL returns 1. Below [ProgramFilesFolder], "
     L"[CommonFilesFolder] and their 64-bit forms only installs make folders, so one the package "
     L"never makes is not there on a clean machine.",
     L"Sequence an install action after InstallFiles and an uninstall action before RemoveFiles, "
     L"or use a folder the package installs.",
     kSequence, L"Sequence"},
    {L"CUST2308", W, L"FolderUnknown",
     L"Whether the configuration file's folder exists cannot be known from the package.",
     L"The folder is neither the package's nor one that every machine of the package's platform "
     L"has (such as [SystemFolder], or [ProgramFilesFolder] for a 64-bit package); the DLL fails "
     L"on a machine without it.",
     L"Use a folder the package installs, such as [INSTALLDIR].", kAction, L""},
    {L"CUST2309", W, L"UnquotedFolderReference",
     L"The path comes from an unquoted folder reference.",
     L"The DLL splits the action data at spaces outside double quotes. A folder that the user may "
     L"move to one with a space in it cuts the path there, and the DLL writes a relative file.",
     L"Quote the reference: \"[INSTALLDIR]app.config\".", kAction, L""},
    {L"CUST2310", W, L"WrittenOutPath", L"The configuration file's path is written out.",
     L"A path such as C:\\Windows\\app.config names no folder of the package: whether it exists, "
     L"and who may write there, cannot be known on another machine.",
     L"Build the path from the package's folders: \"[INSTALLDIR]app.config\".", kAction, L""},
    {L"CUST2311", E, L"ConfigFilePathTooLong",
     L"The configuration file's name or path is too long to be created.",
     L"CreateFileW refuses a name longer than its volume allows (255 characters on NTFS), and, "
     L"in the custom-action server, which is not long-path aware, a path over MAX_PATH (259 "
     L"characters and its terminator) without the \\\\?\\ prefix; the DLL returns 1. The path "
     L"is judged with the folders the package gives it by default.",
     L"Shorten the name, and the path to at most 259 characters, or start a long path with \\\\?\\: "
     L"\"\\\\?\\[INSTALLDIR]app.config\".",
     kAction, L""},

    {L"CUST2312", E, L"MisspeltFolderProperty",
     L"The path starts with a reference to no Directory and no property of the package.",
     L"A reference that nothing sets formats to nothing, so the path the setter's Target builds "
     L"is relative and the file goes into the custom-action server's current folder, far from "
     L"the package's (under Wine, the folder msiexec was started from).",
     L"Correct the reference in the setter's Target to a Directory of the package, such as "
     L"[INSTALLDIR].",
     kAction, L"Target"},

    // A package: who else can write where the elevated action writes.
    {L"CUST2401", E, L"UserWritableFolder",
     L"An elevated action's file lies in a folder that other users can write or make.",
     L"A deferred action without impersonation in a per-machine package runs as LocalSystem: a "
     L"link planted where its file goes redirects its write and its delete to any file. Such "
     L"folders are TEMP and TMP, [TempFolder], [WindowsFolder]Temp, [CommonAppDataFolder], the "
     L"per-user folders, a network path, the root of a drive, a folder directly below a "
     L"drive's root other than Program Files and Windows, which any user may create first, and "
     L"[SourceDir], the folder the user started the package from, such as a downloads folder. "
     L"Only Windows shows it; Wine has one user.",
     L"Put the file in a folder the package installs: \"[INSTALLDIR]app.config\".", kAction, L""},
    {L"CUST2402", E, L"WrittenOutPathOutsidePackage",
     L"An elevated action's file has a written-out path outside the package's folders.",
     L"The path names no folder of the package, so nothing says who may write there; running as "
     L"LocalSystem, the action follows a link planted there. Only Windows shows it.",
     L"Use a folder property of the package: \"[INSTALLDIR]app.config\".", kAction, L""},
    {L"CUST2403", E, L"ImpersonatedAdminFolder",
     L"An impersonated action writes its file where only administrators can write.",
     L"A deferred action with Impersonate=\"yes\" in a per-machine package runs with the "
     L"installing user's token; on Windows with UAC that token is filtered, without "
     L"administrators' rights, so the write into Program Files, Windows or a folder below them "
     L"fails, the DLL returns 1 and the install fails. Wine has no UAC and does not show it.",
     L"Impersonate=\"no\", and keep the file in the program folder.", kAction, L"Type"},

    // A package: what the engine could not evaluate.
    {L"CUST2501", W, L"ConditionNotEvaluated",
     L"A condition on the way to the action was not evaluated.",
     L"The engine could not evaluate the condition (MsiEvaluateConditionW gave MSICONDITION_ERROR): "
     L"whether the action runs there, and with which action data, cannot be known from the "
     L"package.",
     L"Check the condition's syntax: quotes, parentheses, and $$ for $ in wixl's sources.",
     kSequence, L"Condition"},
    {L"CUST2502", W, L"CostingFailed", L"The engine failed a costing action.",
     L"The check runs the package's costing actions to resolve its folders. When one fails, folder "
     L"paths and component states are unknown, and what depends on them is not judged.",
     L"Install the package with a verbose log (msiexec /l*v) to see why costing fails.", kSequence,
     L"Action"},
    {L"CUST2503", Level::kNote, L"NotEvaluated",
     L"Part of what the action gets was not evaluated.",
     L"The check runs only the actions that compute. A property found by a search on the target "
     L"machine, one given only on the command line, or an immediate custom action of another kind "
     L"that may set properties, can change the action data in a way the package does not say.",
     L"Nothing to mend when the value is right on the target machines; check it there with the "
     L"machine verb.",
     kAction, L""},
    {L"CUST2504", W, L"ComputingActionFailed",
     L"The engine failed a standard action that computes properties or states.",
     L"The check runs the searches and the actions that set properties and states (AppSearch, "
     L"FindRelatedProducts, MigrateFeatureStates and the like). When one fails, what it sets was "
     L"not evaluated.",
     L"Install the package with a verbose log (msiexec /l*v) to see why the action fails.",
     kSequence, L"Action"},
    {L"CUST2505", W, L"EngineCrashed", L"The engine crashed running an action that computes.",
     L"The check has the engine run the actions that compute, in a disposable process. When the "
     L"engine crashes in one, the check walks the scenarios again without that action (or, in "
     L"a costing action, costs a temporary copy without the MsiAssembly rows), so what it "
     L"computes is not evaluated. Wine's engine crashes in a directory-setting action (type 35) "
     L"before CostFinalize, where Windows fails with internal error 2732: before costing a "
     L"folder is moved by a type-51 action on its property. It has crashed in costing on a "
     L"package with assemblies for the global assembly cache.",
     L"Move a folder before CostFinalize with a type-51 action that sets its Directory "
     L"property (WiX's SetDirectory writes one), type 35 only after CostFinalize; otherwise "
     L"nothing to mend when the package installs on Windows: check those folders there.",
     kSequence, L"Action"},
    {L"CUST2506", Level::kNote, L"DllNotLoaded", L"The action's DLL was not given to the loader.",
     L"The check takes a type-17 action's installed file out of the package's cabinet (a stream of "
     L"the package, or a cabinet file beside it) with the platform's cabinet reader, or copies an "
     L"uncompressed file from the source folder the engine gives it. A cabinet the reader cannot "
     L"read or that lacks the file, an uncompressed file missing or unreadable where the engine "
     L"looks for it, or a copy the tool could not write, leaves the DLL unjudged.",
     L"Nothing to mend when the package installs on Windows and the action runs there.",
     kAction, L"Source"},
    {L"CUST2507", Level::kNote, L"NotWalked",
     L"No scenario was walked: the engine crashed costing the package.",
     L"When the engine crashes in a costing action also on the temporary copy without the "
     L"MsiAssembly rows, the check walks no scenario and judges the DLL's actions on what the "
     L"tables say: their definitions, their places in the sequences and the text their "
     L"property-setting actions give. Their conditions, the action data's values, the files' "
     L"folders and the DLLs' loading are not evaluated. Wine's engine crashes in CostFinalize "
     L"on a file whose folder's Directory row names a parent that is no row of the table.",
     L"Nothing to mend in the package when it installs on Windows; check the actions there.",
     kSequence, L"Action"},
    // What a real install showed: reported by scripts/try-package.sh, not by this tool.
    {L"CUST3101", E, L"ScenarioFailed",
     L"A scenario the package was tried in ended with an error.",
     L"scripts/try-package.sh installs the package with Wine's msiexec and the stand-in "
     L"framework: the first install, a repair, for each feature a modify can remove a modify "
     L"that removes it and one that adds it back, and with --previous the major upgrade. The "
     L"engine's full result (msiexec's own exit code, which the shell sees cut to 8 bits) was "
     L"not 0, or msiexec did not end within the try's time limit (--timeout); the line names the "
     L"first phase of the DLL that failed, or the action the engine was running.",
     L"Read that scenario's verbose log (--keep keeps it) and check the phase's action data "
     L"with custact-check machine.",
     L"", L""},
    {L"CUST3102", E, L"UninstallFailed",
     L"The uninstall ended with an error: the product cannot be removed.",
     L"A phase that fails on removal keeps the product installed, and every later removal "
     L"fails the same way.",
     L"Give the uninstall phase its action data in every removal (its setter shares its "
     L"condition) and sequence it before RemoveFiles, while its folder and the installer "
     L"assembly exist.",
     L"", L""},
    {L"CUST3103", E, L"InstallerAssemblyMissing",
     L"The installer assembly named in the action data did not exist when the phase ran.",
     L"The managed installer loads the assembly named before the configuration file's path. "
     L"The stand-in InstallUtilLib.dll checks that it exists when ManagedInstall runs: this is"
     L" the stand-in's check, standing for the managed side's load. A phase sequenced after "
     L"RemoveFiles, or an assembly in a feature that a modify removes, finds it gone.",
     L"Keep the assembly in a component installed whenever a phase runs, and sequence the "
     L"uninstall phase before RemoveFiles.",
     L"", L""},
    {L"CUST3104", E, L"LeftBehind",
     L"A file, folder or registry key of the package was left after the uninstall or the "
     L"failed install.",
     L"After the uninstall, and after the install that failed and rolled back, the try "
     L"compares drive C: with the clean prefix and asks for each key of the Registry table and"
     L" the product's Uninstall entry.",
     L"Remove what the installer classes create in their uninstall and rollback phases; mark a"
     L" component permanent only when it must stay.",
     L"", L""},
    {L"CUST3105", E, L"ConfigurationFileLeft",
     L"A runtime configuration file was left behind.",
     L"The DLL writes the configuration file at the action data's last argument and deletes it"
     L" after ManagedInstall returns; a phase that ended before ManagedInstall leaves it, and "
     L"the folder that holds it stays.",
     L"Put the configuration file in the package's own folder, which exists whenever a phase "
     L"runs.",
     L"", L""},
    {L"CUST3106", E, L"RollbackNotRun",
     L"In the failed install, a rollback phase that had been scheduled did not run.",
     L"The try fails the install phase on a fresh prefix (the stand-in's ManagedInstall "
     L"returns 1603 for /action=install); the engine must then run each rollback action "
     L"scheduled before it.",
     L"Give the rollback action the rollback type (wixl drops it: fix-wixl-types.sh) and "
     L"sequence it before the install action, with the same condition.",
     L"", L""},
    {L"CUST3107", E, L"CommitRan",
     L"In the failed install, a commit phase ran.",
     L"Commit actions run only when the install succeeds. A commit phase that ran in a failed "
     L"install is not of the commit type, or runs before the install phase.",
     L"Mend the commit action's type (wixl drops it: fix-wixl-types.sh PACKAGE.msi "
     L"CommitManaged=3585) and sequence it after the install action.",
     L"", L""},
    {L"CUST3108", E, L"RollbackPhaseFailed",
     L"In the failed install, a rollback phase failed.",
     L"Under Wine the engine removes the installed files before it runs rollback actions; "
     L"Windows runs the rollback script from the last action back, so a rollback action "
     L"sequenced after InstallFiles runs there while the installed folder still exists. The "
     L"try marks that result as Wine's, a warning. A rollback action sequenced before "
     L"InstallFiles finds the folder gone on Windows too: an error.",
     L"Sequence the rollback action after InstallFiles and before the install action, and keep"
     L" its configuration file in the package's folder.",
     L"", L""},
    {L"CUST3109", E, L"UpgradeUninstallAfterInstall",
     L"In the major upgrade, the old version's uninstall phase ran after the new version's "
     L"install phase.",
     L"With RemoveExistingProducts after InstallFinalize, the old version is removed after the"
     L" new one is installed: its uninstall phase undoes what the new version's install phase "
     L"did.",
     L"Schedule RemoveExistingProducts after InstallValidate or InstallInitialize, or give the"
     L" uninstall phase the condition (REMOVE=\"ALL\") AND (NOT UPGRADINGPRODUCTCODE).",
     L"", L""},
    {L"CUST3110", W, L"FailureNotTried",
     L"The failing install did not fail: no install phase ran.",
     L"The try fails the phase whose action data says /action=install. A package without one, "
     L"or whose install phase does not run on a first install, shows no rollback.",
     L"Give the install phase /action=install in its action data and the condition NOT "
     L"Installed, as the sample does.",
     L"", L""},
    {L"CUST3111", Level::kNote, L"FailedInstallKept",
     L"The package disables rollback: the failed install ran no rollback or commit phase and "
     L"kept what it made.",
     L"With DISABLEROLLBACK or RollbackDisabled set the engine writes no rollback script and "
     L"runs neither rollback nor commit actions, so the try expects none in the failing install"
     L" and lists what it left without counting it as a fault. Wine's msiexec runs the commit "
     L"phase all the same; the try marks that as Wine's.",
     L"Nothing to mend when the product may stay half installed after a failure; otherwise do "
     L"not set DISABLEROLLBACK or RollbackDisabled (see CUST2120).",
     L"", L""},
};

}  // namespace

// Gives the table's start together with its length. The length is taken from the array itself at
// compile time, so a row added to or removed from kRules is counted without a change here. This is
// the way to the rules for code that goes through them all; code that has an id in hand uses
// FindRule.
RuleCatalogue AllRules() { return {kRules, std::size(kRules)}; }

// Returns the address of the row in kRules, which stays valid for the whole run and needs no
// freeing. The same id gives the same address at each call, and Findings::Add relies on that when
// it compares rules by pointer to merge repeated findings. The search goes through the rows from
// the top, which is cheap for a table of this size and spares the rows from having to be kept
// sorted.
const Rule* FindRule(const wchar_t* id) {
  // The loop variable must stay a reference. With a copy, the address returned below would be that
  // of a local that ends with the loop, and two searches for one id could no longer be matched by
  // pointer.
  for (const Rule& rule : kRules) {
    // Compares the characters, not the pointers, since the caller's literal and the one in the
    // table may lie at different addresses. The match is exact: "CUST1001" is found, "cust1001"
    // and "CUST100" are not. `id` must point at a terminated string, as wcscmp reads it without a
    // test for null.
    if (std::wcscmp(rule.id, id) == 0) return &rule;
  }
  // An id outside the catalogue gives null rather than a default rule. A caller that takes ids
  // from outside, such as from a command line, can use this to tell a misspelt id; one that passes
  // an id of its own, as Findings::Add does, counts on the row being there.
  return nullptr;
}

// Makes the wording alone and does not look at whether `path` is relative, so the caller must have
// judged that first. The reasons given match those of rule CUST2304, and a change to one text
// should be carried to the other. Because the path is part of the text, it also takes part in the
// merging by Findings::Add when this is a finding's message: the same path in two scenarios stays
// one finding with both listed, while two different paths at one row become two findings.
std::wstring RelativePathMessage(const std::wstring& path) {
  // The sentence starts in lower case and has no full stop, because FindingText may put the row
  // and a colon before it and the scenarios in parentheses after it. The path is quoted so that a
  // space in it or at its end can be seen, which matters here as an unquoted path cut at a space
  // is one of the causes named.
  return L"the path " + Quoted(path) +
         L" is relative, so the file goes into the custom-action server's current folder (under "
         L"Wine, the folder msiexec was started from), far from where the author meant it (a "
         L"misspelt folder property, or an unquoted path with a space)";
}
