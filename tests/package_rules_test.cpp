// The package verb's judgement on hand-made package models: one table of cases, each the correct
// install phase changed in one way, and the rule ids it must give. No package is built, so a
// fault in a rule shows here by itself.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/child_requests.h"
#include "package/judgement.h"
#include "package/package_verb.h"
#include "package/scenario_walks.h"
#include "package/scenarios.h"

namespace {

// The installer assembly's path, as the action data gives it.
const std::wstring kAssembly = L"\"C:\\Program Files\\Custact\\Installer.dll\"";

// The sample's install phase in its first install, as a walk finds it.
struct Model {
  // The cases edit these four members and Rules() hands them to the judgement. `scenarios` and
  // `runs` run in parallel: entry 0 of each describes the same single scenario, so a case that
  // turns the install into an upgrade has to change both.
  PackageModel package;
  // Kept apart from `package.managed`, which Rules() fills from it at the last moment. A case's
  // change to the row, such as another type, reaches the judgement that way, while
  // `package.actions` keeps the row that the constructor copied.
  ManagedAction action;
  std::vector<Scenario> scenarios;
  std::vector<ScenarioRun> runs;

  // Builds the state in which no rule applies, which is what the first case of the table asserts.
  // Each other case depends on that: whatever it reports must come from its own change. The
  // package's tables are filled first, then the scenario and its run, and the action data last.
  Model() {
    // 3073 is 0xC01: type 1, a DLL in the Binary table, with the in-script bit 0x400 and the
    // no-impersonation bit 0x800. The cases below set and clear bits of this value, so their
    // results depend on it.
    action.row = {L"InstallManaged", 3073, L"CustactDll", L"LaunchDotNetCustomAction"};
    action.binaryIsOurs = action.entryExported = true;
    action.machine = IMAGE_FILE_MACHINE_I386;
    package.perMachine = true;
    package.templatePlatform = L"Intel";
    package.templateMachine = IMAGE_FILE_MACHINE_I386;
    package.actions[action.row.name] = action.row;
    package.directories = {L"INSTALLDIR"};
    package.sequence = {{L"CostFinalize", 1000, L""},   {L"InstallInitialize", 1500, L""},
                        {L"RemoveFiles", 3500, L""},    {L"InstallFiles", 4000, L""},
                        {L"InstallManaged", 4004, L""}, {L"InstallFinalize", 6600, L""}};
    // In the cases below the first two flags turn true for an uninstall or an upgrade, and the
    // third for the administrative scenario. A first install has none of them.
    scenarios.push_back({L"install", false, false, false, L"", {}});
    // Filled as a local and copied into `runs` below. `seen` and `folders` refer to the local, so
    // a write through them after the push_back would not reach the model.
    ScenarioRun run;
    Observation& seen = run.observed[action.row.name];
    seen.row = {L"InstallManaged", 4004, L"NOT Installed"};
    seen.runs = ConditionResult::kTrue;
    seen.setter = L"SetInstallManaged";
    // Paths in the folder model are in lower case, and folders end in a backslash, while the
    // action data keeps the case a user would see. A case that adds a folder has to keep to this
    // form.
    FolderModel& folders = run.folders;
    folders.machineFolders = {L"c:\\program files\\"};
    folders.declared = {L"c:\\program files\\custact\\"};
    // Absent before the install, made at 4000 by InstallFiles, and not removed (0 and no name).
    // The action at 4004 therefore finds the folder there; moved to 3999 it would not, which gives
    // CUST2307.
    folders.made = {{L"c:\\program files\\custact\\", false, 4000, L"InstallFiles", 0, L""}};
    folders.files = {L"c:\\program files\\custact\\payload.txt"};
    folders.fileFolders = {{L"CustactFile", L"c:\\program files\\custact\\"}};
    // Each pair is the reference as authored and the folder it stands for. The case that writes to
    // C:\Temp through [TempFolder] expects CUST2401 from an elevated action.
    folders.userWritable = {{L"[TempFolder]", L"c:\\temp\\"}};
    // The Windows folder is listed here but neither in `machineFolders` nor in `installRoots`. The
    // case with the written-out path C:\Windows\payload.config expects CUST2310 alone.
    folders.adminFolders = {L"c:\\program files\\", L"c:\\windows\\"};
    folders.installRoots = {L"c:\\program files\\"};
    runs.push_back(run);
    // Has to follow the push_back: Path() writes through Seen(), which looks in `runs[0]`, and
    // returns without writing while there is no run.
    Path(L"C:\\Program Files\\Custact\\payload.config", L"\"[INSTALLDIR]payload.config\"");
  }

  // Looks the observation up by the action's current name, and operator[] adds a blank one if the
  // name is not there. Changing `action.row.name` directly would therefore lose the observation
  // without an error; Rename() moves it along.
  Observation& Seen() { return runs[0].observed[action.row.name]; }
  // The action under another name, in every table that names it.
  void Rename(const std::wstring& name) {
    // A copy, since the erase below destroys the entry. Both erases use the old name, so they must
    // come before `action.row.name` changes. The given name may equal the old one: the entries are
    // then removed and put back.
    Observation seen = Seen();
    runs[0].observed.erase(action.row.name);
    package.actions.erase(action.row.name);
    for (SequenceRow& row : package.sequence) {
      if (row.action == action.row.name) row.action = name;
    }
    action.row.name = seen.row.action = name;
    package.actions[name] = action.row;
    runs[0].observed[name] = seen;
  }
  // The uninstall phase, this version removed by a later one whose RemoveExistingProducts is at
  // `sequence`.
  void RemovedByLaterVersion(int sequence) {
    package.sequence.push_back({L"RemoveExistingProducts", sequence, L""});
    // The product is there already and is being removed, so its folder is present before the run
    // and nothing in this package makes it (0 and no name). The action data then has to name the
    // uninstall phase as well.
    scenarios[0] = {L"upgrade", true, true, false, L"", {}};
    runs[0].folders.made[0] = {L"c:\\program files\\custact\\", true, 0, L"", 0, L""};
    Seen().actionData.replace(30, 7, L"uninstall");
  }
  // The action data's file, and the setter's last argument as authored.
  void Path(const std::wstring& file, const std::wstring& authored) {
    // Seen() indexes `runs[0]`, which does not exist without a run.
    if (runs.empty()) return;
    // Rewrites the whole action data, so a case that also edits it must call Path() first. The
    // cases replace by position: "/reqversion=" takes 12 units, so the version is the 9 units at
    // 12, the phase the 7 units at 30 and the assembly starts at 38. The file is quoted here
    // whatever `authored` says, so a case passes what an unquoted path would leave: "C:\Program
    // Files\Custact\payload.config", split at its space, leaves "Files\Custact\payload.config".
    Seen().actionData = L"/reqversion=2.0.50727 /action=install " + kAssembly + L" \"" + file + L"\"";
    Seen().setterValue = L"/reqversion=[REQUIRED_VERSION] /action=install \"[#InstallerAssembly]\" " + authored;
  }

  // Judges the model and reduces the findings to the set of their rule ids. Their order, their
  // texts and how often a rule is given do not count here; a rule too many or too few does.
  std::set<std::wstring> Rules() {
    Findings findings;
    package.managed = {action};
    VolumeNameLimits volumes;
    JudgePackage(package, scenarios, runs, volumes, findings);
    std::set<std::wstring> ids;
    for (const Finding& finding : findings.All()) ids.insert(finding.rule->id);
    return ids;
  }
};

// One change to a fresh Model and the exact set of rules it must give. An empty set says that the
// change must stay without findings, which guards against a rule that is too strict.
struct Case {
  const char* what;
  std::function<void(Model&)> change;
  std::set<std::wstring> rules;
};

// Several cases come in pairs that differ in one fact, to show where a rule ends: the same path
// elevated and not, a DLL from a file before and after InstallFiles, a removal at 6650 and at
// 1450. A new case should change as little as possible, or its set will mix the effects.
const Case kCases[] = {
    {"the correct install phase", [](Model&) {}, {}},
    {"empty action data", [](Model& m) { m.Seen().actionData.clear(); }, {L"CUST2201"}},
    {"a misspelt folder property", [](Model& m) { m.Path(L"payload.config", L"\"[INSTALDIR]payload.config\""); },
     {L"CUST2312"}},
    {"a relative path", [](Model& m) { m.Path(L"Files\\Custact\\payload.config", L"[INSTALLDIR]payload.config"); },
     {L"CUST2304"}},
    {"a folder for a file",
     [](Model& m) { m.Path(L"C:\\Program Files\\Custact\\", L"\"[INSTALLDIR]\""); }, {L"CUST2305"}},
    {"a file the package installs",
     [](Model& m) { m.Path(L"C:\\Program Files\\Custact\\payload.txt", L"\"[#PayloadFile]\""); },
     {L"CUST2306"}},
    {"before InstallFiles", [](Model& m) { m.Seen().row.sequence = 3999; }, {L"CUST2307"}},
    {"a folder the package never makes",
     [](Model& m) {
       // The folder is declared by the package, but `made` holds its parent alone. Being declared
       // is not enough: nothing creates conf, so writing the file there would fail.
       m.Path(L"C:\\Program Files\\Custact\\conf\\payload.config", L"\"[INSTALLDIR]conf\\payload.config\"");
       m.runs[0].folders.declared.push_back(L"c:\\program files\\custact\\conf\\");
     },
     {L"CUST2307"}},
    {"a folder the package never makes below Program Files",
     [](Model& m) {
       // Below a folder that `machineFolders` lists, so the place itself gives no CUST2401. What
       // remains is that no action of the package makes Other.
       m.Path(L"C:\\Program Files\\Other\\payload.config", L"\"[ProgramFilesFolder]Other\\payload.config\"");
     },
     {L"CUST2307"}},
    {"a doubled separator after the folder",
     [](Model& m) {
       // The folder property already ends in a backslash, so the authored one doubles it:
       // "C:\Program Files\Custact\\payload.config". This must still count as the folder that
       // InstallFiles makes.
       m.Path(L"C:\\Program Files\\Custact\\\\payload.config", L"\"[INSTALLDIR]\\payload.config\"");
     },
     {}},
    {"the folder the package was started from",
     [](Model& m) { m.Path(L"payload.config", L"\"[SourceDir]payload.config\""); }, {L"CUST2401"}},
    {"the folder the package was started from, not elevated",
     [](Model& m) {
       // With `perMachine` false the CUST2401 of the case above goes away. The path is also
       // authored without quotes here, and neither that nor the relative result may give a rule of
       // its own for [SourceDir].
       m.package.perMachine = false;
       m.Path(L"payload.config", L"[SourceDir]payload.config");
     },
     {}},
    {"outside the script", [](Model& m) { m.Seen().row.sequence = 6700; }, {L"CUST2105"}},
    {"the temporary folder",
     [](Model& m) { m.Path(L"C:\\Temp\\payload.config", L"\"[TempFolder]payload.config\""); },
     {L"CUST2401"}},
    {"a folder directly below the drive",
     [](Model& m) { m.Path(L"C:\\Custact\\payload.config", L"\"[WindowsVolume]Custact\\payload.config\""); },
     {L"CUST2401", L"CUST2308"}},
    {"the root of the drive",
     [](Model& m) { m.Path(L"C:\\payload.config", L"\"[WindowsVolume]payload.config\""); },
     {L"CUST2401"}},
    {"a network path",
     [](Model& m) { m.Path(L"\\\\server\\share\\payload.config", L"\"\\\\server\\share\\payload.config\""); },
     {L"CUST2401"}},
    {"a folder below the drive, not elevated",
     [](Model& m) {
       // The path that gave two rules when elevated. CUST2401 depends on `perMachine` and goes;
       // CUST2308 is about the folder itself and stays.
       m.package.perMachine = false;
       m.Path(L"C:\\Custact\\payload.config", L"\"[WindowsVolume]Custact\\payload.config\"");
     },
     {L"CUST2308"}},
    {"a written-out path in an administrators' folder",
     [](Model& m) { m.Path(L"C:\\Windows\\payload.config", L"\"C:\\Windows\\payload.config\""); },
     {L"CUST2310"}},
    {"an unquoted folder reference",
     [](Model& m) { m.Seen().setterValue = L"/reqversion=[REQUIRED_VERSION] [INSTALLDIR]payload.config"; },
     {L"CUST2309"}},
    {"no /reqversion=",
     [](Model& m) { m.Seen().actionData = L"/action=install " + kAssembly + L" \"C:\\Program Files\\Custact\\payload.config\""; },
     {L"CUST2202"}},
    {"a leading v",
     [](Model& m) { m.Seen().actionData.replace(12, 9, L"v2.0.50727"); }, {L"CUST2203"}},
    {"the uninstall phase in a first install",
     [](Model& m) { m.Seen().actionData.replace(30, 7, L"uninstall"); }, {L"CUST2118"}},
    {"a rollback action that says /action=install", [](Model& m) { m.action.row.type = 3329; },
     {L"CUST2123"}},
    {"a deferred action that says /action=rollback",
     [](Model& m) { m.Seen().actionData.replace(30, 7, L"rollback"); }, {L"CUST2123"}},
    {"no installer assembly",
     [](Model& m) { m.Seen().actionData = L"/reqversion=2.0.50727 /action=install \"C:\\Program Files\\Custact\\payload.config\""; },
     {L"CUST2204"}},
    {"an installer assembly's File key that names no row",
     [](Model& m) { m.Seen().actionData.replace(38, kAssembly.size(), L"\"\""); }, {L"CUST2204"}},
    {"an installer assembly the scenario does not install",
     [](Model& m) { m.package.files.push_back({L"InstallerAssembly", L"Assembly", L"Installer.dll", L"Installer.dll", 0, 2}); },
     {L"CUST2205"}},
    {"immediate", [](Model& m) { m.action.row.type = 1; }, {L"CUST2107"}},
    {"wixl's rollback type", [](Model& m) { m.action.row.type = 2049; }, {L"CUST2106"}},
    {"firstSequence", [](Model& m) { m.action.row.type = 2305; }, {L"CUST2107"}},
    {"Return=\"ignore\"", [](Model& m) { m.action.row.type |= 0x40; }, {L"CUST2108"}},
    {"Return=\"asyncNoWait\"", [](Model& m) { m.action.row.type |= 0xC0; }, {L"CUST2113"}},
    {"impersonated, its file in the program folder", [](Model& m) { m.action.row.type &= ~0x800; },
     {L"CUST2403"}},
    {"impersonated, its file in the temporary folder",
     [](Model& m) {
       // Clears the no-impersonation bit: 3073 becomes 1025, still deferred. The file's place then
       // decides the rule, CUST2403 in the program folder and CUST2109 here, without the CUST2401
       // that the same path gives when elevated.
       m.action.row.type &= ~0x800;
       m.Path(L"C:\\Temp\\payload.config", L"\"[TempFolder]payload.config\"");
     },
     {L"CUST2109"}},
    {"the other architecture", [](Model& m) { m.action.machine = IMAGE_FILE_MACHINE_AMD64; },
     {L"CUST2110"}},
    {"not our DLL", [](Model& m) { m.action.binaryIsOurs = false; }, {L"CUST2101"}},
    {"another DllEntry", [](Model& m) { m.action.entryExported = false; }, {L"CUST2103"}},
    {"the DLL an installed file, after InstallFiles",
     [](Model& m) {
       // With `fromFile` set, the source is a File key. CustactFile has an entry in `fileFolders`
       // and InstallFiles at 4000 comes before the action at 4004, so the DLL is on disk in time.
       m.action.fromFile = true;
       m.action.row.source = L"CustactFile";
     },
     {}},
    {"the DLL an installed file, before InstallFiles",
     [](Model& m) {
       m.action.fromFile = true;
       m.action.row.source = L"CustactFile";
       // One below InstallFiles at 4000. Neither the DLL nor the folder for the configuration file
       // exists yet, hence two rules from one change.
       m.Seen().row.sequence = 3999;
     },
     {L"CUST2117", L"CUST2307"}},
    {"the DLL a file the scenario does not install",
     [](Model& m) {
       // The sequence is right here, but OtherFile has no entry in `fileFolders`: this scenario
       // never puts the DLL on disk.
       m.action.fromFile = true;
       m.action.row.source = L"OtherFile";
     },
     {L"CUST2117"}},
    {"action data from a search on the target machine",
     [](Model& m) {
       // The property has no value during the walk, so the path comes out relative. The misspelt
       // property gives CUST2312 for the same text; `dataUnknown` must hold such rules back, as
       // the target machine may well supply the folder.
       m.Path(L"payload.config", L"\"[CONFDIR]payload.config\"");
       m.Seen().dataUnknown = true;
       m.Seen().notEvaluated.push_back(L"[CONFDIR] is found by a search on the target machine");
     },
     {L"CUST2503"}},
    {"a condition the engine cannot evaluate",
     [](Model& m) { m.Seen().runs = ConditionResult::kNotEvaluated; }, {L"CUST2501"}},
    // Wine's engine fails no costing action; Windows fails CostFinalize on a damaged table (2727).
    {"costing failed", [](Model& m) { m.runs[0].failed.emplace_back(L"CostFinalize", 2727); },
     {L"CUST2502"}},
    {"a search failed", [](Model& m) { m.runs[0].failed.emplace_back(L"AppSearch", 1603); },
     {L"CUST2504"}},
    {"a condition false in every scenario", [](Model& m) { m.Seen().runs = ConditionResult::kFalse; },
     {L"CUST2112"}},
    {"in AdminExecuteSequence",
     [](Model& m) {
       // The third flag marks the administrative scenario, and the copied sequence puts the action
       // into the table that such a run follows. The JudgeTables case below needs the sequence
       // alone.
       m.scenarios[0] = {L"administrative", false, false, true, L"", {}};
       m.package.adminSequence = m.package.sequence;
     },
     {L"CUST2114"}},
    {"removed by a later version after its install phase",
     [](Model& m) { m.RemovedByLaterVersion(6650); },
     {L"CUST2115"}},
    {"removed by a later version before its install phase",
     [](Model& m) { m.RemovedByLaterVersion(1450); },
     {}},
    {"uninstall phase after RemoveFiles",
     [](Model& m) {
       // RemoveFiles takes the folder away at 3500 and the action runs at 3600, so the folder is
       // gone by then. The phase in the action data changes along with the scenario, since a phase
       // that does not fit it has a rule of its own, as CUST2118 shows.
       m.scenarios[0] = {L"uninstall", true, true, false, L"", {}};
       m.runs[0].folders.made[0] = {L"c:\\program files\\custact\\", true, 0, L"", 3500, L"RemoveFiles"};
       m.Seen().actionData.replace(30, 7, L"uninstall");
       m.Seen().row.sequence = 3600;
     },
     {L"CUST2307"}},
};

// Each case gets a new Model, so no change leaks into the next. EXPECT_EQ lets the loop go on
// after a difference, and `what` names the case.
TEST(PackageRules, EachChangeGivesItsRules) {
  for (const Case& test : kCases) {
    Model model;
    test.change(model);
    EXPECT_EQ(model.Rules(), test.rules) << test.what;
  }
}

// The same install phase judged on the tables alone, as when costing crashes: its setter's value
// formatted before costing, where a folder's reference gives nothing.
struct TablesModel {
  // Supplies the package tables and the action. Its scenarios and runs are not used: JudgeTables
  // gets neither.
  Model walked;
  // Names no installer assembly, and the unchanged case still expects no finding: CUST2204, which
  // a walk gives for this, is not expected from the tables.
  std::wstring setterValue = L"/reqversion=[REQUIRED_VERSION] /action=install \"[INSTALLDIR]payload.config\"";
  // Keyed by the whole reference, brackets included, because the formatter below replaces plain
  // text.
  std::map<std::wstring, std::wstring> properties{{L"[REQUIRED_VERSION]", L"2.0.50727"},
                                                  {L"[INSTALLDIR]", L""}};

  // Writes the setter into the tables just before judging, so that a case's changes to
  // `setterValue`, `properties` and the action all count. The judgement gets the formatter as a
  // callback and can compare a value as authored with what it becomes.
  std::set<std::wstring> Rules() {
    PackageModel& package = walked.package;
    package.managed = {walked.action};
    package.actions[L"SetInstallManaged"] = {L"SetInstallManaged", 51, L"InstallManaged", setterValue};
    package.authored.insert(L"InstallManaged");
    Findings findings;
    // The correct value becomes /reqversion=2.0.50727 /action=install "payload.config". The path
    // is relative just because costing has not run, so no CUST2304 is expected for it.
    JudgeTables(package, [this](const std::wstring& value) {
      std::wstring formatted = value;
      for (auto& property : properties) {
        // Repeats until the reference is gone, so a property whose value contained its own
        // reference would never end. References without an entry stay in the text as they are.
        for (size_t at; (at = formatted.find(property.first)) != std::wstring::npos;)
          formatted.replace(at, property.first.size(), property.second);
      }
      return formatted;
    }, findings);
    std::set<std::wstring> ids;
    for (const Finding& finding : findings.All()) ids.insert(finding.rule->id);
    return ids;
  }
};

// The same form as the cases above, for the tables alone. Two of them mark what the tables cannot
// decide: a version with an empty value may still be set at run time, so an empty /reqversion=
// counts neither as missing nor as malformed.
const struct {
  const char* what;
  std::function<void(TablesModel&)> change;
  std::set<std::wstring> rules;
} kTablesCases[] = {
    {"the correct install phase", [](TablesModel&) {}, {}},
    {"nothing sets the action data",
     [](TablesModel& m) {
       // A deferred action reads its data from the property that bears its own name. The setter
       // still sets InstallManaged, so the renamed action gets nothing. It needs its own sequence
       // row, or CUST2104 would be expected too.
       m.walked.action.row.name = L"NeverSet";
       m.walked.package.sequence.push_back({L"NeverSet", 4005, L""});
     },
     {L"CUST2201"}},
    {"no /reqversion=",
     [](TablesModel& m) { m.setterValue = L"/action=install \"[INSTALLDIR]payload.config\""; },
     {L"CUST2202"}},
    {"/reqversion= from a property",
     [](TablesModel& m) {
       // The authored text has no /reqversion=; it appears once the property is filled in. The
       // search for it must therefore look at the formatted value.
       m.setterValue = L"[MANAGEDARGS] \"[INSTALLDIR]payload.config\"";
       m.properties[L"[MANAGEDARGS]"] = L"/reqversion=2.0.50727 /action=install";
     },
     {}},
    {"a leading v", [](TablesModel& m) { m.properties[L"[REQUIRED_VERSION]"] = L"v2.0.50727"; },
     {L"CUST2203"}},
    {"a version set only at run time", [](TablesModel& m) { m.properties[L"[REQUIRED_VERSION]"] = L""; },
     {}},
    {"an unquoted folder reference",
     [](TablesModel& m) { m.setterValue = L"/reqversion=[REQUIRED_VERSION] [INSTALLDIR]payload.config"; },
     {L"CUST2309"}},
    {"outside the script", [](TablesModel& m) { m.walked.package.sequence[4].sequence = 6700; },
     {L"CUST2105"}},
    {"in AdminExecuteSequence",
     [](TablesModel& m) { m.walked.package.adminSequence = m.walked.package.sequence; },
     {L"CUST2114"}},
    {"in no sequence",
     [](TablesModel& m) {
       std::vector<SequenceRow>& sequence = m.walked.package.sequence;
       // Index 4 is InstallManaged's row in the sequence the constructor sets up. The case for
       // CUST2105 uses the same index, so a row inserted before it there would make both cases
       // change another action.
       sequence.erase(sequence.begin() + 4);
     },
     {L"CUST2104"}},
    {"immediate", [](TablesModel& m) { m.walked.action.row.type = 1; }, {L"CUST2107"}},
    {"Return=\"ignore\"", [](TablesModel& m) { m.walked.action.row.type |= 0x40; }, {L"CUST2108"}},
    {"not our DLL", [](TablesModel& m) { m.walked.action.binaryIsOurs = false; }, {L"CUST2101"}},
    {"a sequenced action no table holds",
     [](TablesModel& m) { m.walked.package.unknownActions.push_back(L"NoSuchAction"); }, {L"CUST2119"}},
};

// As above, a new model for each case, so what Rules() adds to the package tables does not carry
// over.
TEST(PackageRules, TheTablesAloneGiveTheirRules) {
  for (auto& test : kTablesCases) {
    TablesModel model;
    test.change(model);
    EXPECT_EQ(model.Rules(), test.rules) << test.what;
  }
}

// A verbose line starts with the scenario, never with the action's name: that comes later, in
// quotes, with a bidirectional control or a forged finding in it shown by number.
TEST(PackageRules, AVerboseLineStartsWithTheScenario) {
  // In the second name the hexadecimal escape ends at the M; a letter from A to F in its place
  // would be read as part of the number. In the third, just the space before "error" is shown by
  // number: that breaks up the "file : error CODE:" form, and the other spaces stay readable.
  const std::pair<const wchar_t*, const wchar_t*> names[] = {
      {L"InstallManaged", L"\"InstallManaged\""},
      {L"Install\x202EManaged", L"\"Install<U+202E>Managed\""},
      {L"f2.msi : error CUST2304: InstallManaged", L"\"f2.msi :<U+0020>error CUST2304: InstallManaged\""},
  };
  for (auto& name : names) {
    Model model;
    // Rename() rather than a plain assignment, so that the observation is still found under the
    // new name.
    model.Rename(name.first);
    VolumeNameLimits volumes;
    // The expected line draws on several parts of the model: 4004 from the observed row, the
    // version and file from the action data, and InstallFiles (4000) from the folder's entry in
    // `made`.
    EXPECT_EQ(DescribeScenario(model.package, model.action, model.scenarios[0], model.runs[0],
                               volumes),
              std::wstring(L"  install: ") + name.second +
                  L" runs deferred at 4004, version \"2.0.50727\", file "
                  L"\"C:\\Program Files\\Custact\\payload.config\", folder made by InstallFiles (4000)");
  }
}

// The installed-state terms bound to what the scenario has; the rest of the text as it is.
TEST(PackageRules, InstalledStatesAreBoundOutsideQuotes) {
  // Main and Payload are installed below, Docs and Help are known but not installed, and Other is
  // in no table. That covers the three answers a name can get.
  PackageModel package;
  package.features = {L"Main", L"Docs"};
  package.components = {{L"Payload", L"INSTALLDIR"}, {L"Help", L"INSTALLDIR"}};
  // Components come first, then features.
  InstalledState installed{{L"Payload"}, {L"Main"}};
  // In the installer's condition syntax ! asks for a feature's installed state and ? for a
  // component's; 3 means installed locally and 2 absent. & and $ ask for what the run will do, so
  // they stay for the engine. An unknown name stays too, and so does Main.x: the dot belongs to
  // the name, which is therefore not Main.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"!Main=3", L"3=3"},
      {L"(&Main=2) AND (!Main=3)", L"(&Main=2) AND (3=3)"},
      {L"!Docs=3 OR ?Help=3", L"2=3 OR 2=3"},
      {L"?Payload=3", L"3=3"},
      {L"NAME=\"!Main\" AND !Main", L"NAME=\"!Main\" AND 3"},
      {L"!Other=3 AND $Payload=2", L"!Other=3 AND $Payload=2"},
      {L"!Main.x=3", L"!Main.x=3"},
      {L"", L""},
  };
  for (auto& test : cases) {
    EXPECT_EQ(BindInstalledStates(test.first, package, installed), test.second) << test.first;
  }
}

// A scenario's child hands its walk back as records: every field comes back as it was, tabs,
// line breaks and backslashes in its texts too.
TEST(PackageRules, AScenariosWalkComesBackWhole) {
  // Ends in a tab, so that a reader which trims its fields or drops what follows the last
  // separator shows up as a difference.
  const std::wstring odd = L"a\tb\\c\nd\t";
  ScenarioRun run;
  Observation& seen = run.observed[L"InstallManaged"];
  seen.row = {L"InstallManaged", 4004, L"NOT Installed AND P=\"" + odd + L"\""};
  seen.runs = ConditionResult::kNotEvaluated;
  seen.actionData = odd;
  seen.setter = L"SetInstallManaged";
  seen.setterValue = L"[INSTALLDIR]" + odd;
  // The empty second text must come back as an entry of its own: a list of one would be a loss.
  seen.notEvaluated = {L"first " + odd, L""};
  seen.dataUnknown = true;
  // operator[] adds an observation with its default values. An action about which nothing was
  // noted must still come back, here with kFalse.
  run.observed[L"Empty"];
  run.failed = {{L"CostFinalize", 2727u}, {L"AppSearch", 1603u}};
  run.localComponents = {L"Payload", L"Help"};
  run.localFeatures = {L"Main"};
  // The two entries differ in each field, with zeros and empty names in the second, so that
  // swapped or shifted fields cannot go unnoticed.
  run.folders.made = {{L"c:\\a\\", true, 4000, L"InstallFiles", 3500, L"RemoveFiles"},
                      {L"c:\\b\\", false, 0, L"", 0, L""}};
  run.folders.declared = {L"c:\\a\\", odd};
  run.folders.machineFolders = {L"c:\\"};
  run.folders.files = {L"c:\\a\\f.txt"};
  run.folders.fileFolders = {{L"F", L"c:\\a\\"}};
  run.folders.userWritable = {{L"[TempFolder]", L"c:\\t\\"}};
  run.folders.adminFolders = {L"c:\\windows\\"};
  run.folders.installRoots = {L"c:\\program files\\"};
  std::vector<Record> records;
  // The writer takes a function and runs the walk itself, so that an exception from the walk can
  // become part of the answer, as the next test shows. The assertion stops the test if the answer
  // does not read as whole, before its records are used.
  ASSERT_TRUE(ReadAnswer(WriteScenarioRun([&] { return run; }).Closed(), records));
  ScenarioRun back = ReadScenarioRun(records);
  // Two, counting the blank one. Checked first, as at() throws for a name that is missing.
  ASSERT_EQ(back.observed.size(), 2u);
  const Observation& got = back.observed.at(L"InstallManaged");
  EXPECT_EQ(got.row.action, seen.row.action);
  EXPECT_EQ(got.row.sequence, seen.row.sequence);
  EXPECT_EQ(got.row.condition, seen.row.condition);
  EXPECT_EQ(got.runs, seen.runs);
  EXPECT_EQ(got.actionData, seen.actionData);
  EXPECT_EQ(got.setter, seen.setter);
  EXPECT_EQ(got.setterValue, seen.setterValue);
  EXPECT_EQ(got.notEvaluated, seen.notEvaluated);
  EXPECT_EQ(got.dataUnknown, seen.dataUnknown);
  EXPECT_EQ(back.observed.at(L"Empty").runs, ConditionResult::kFalse);
  EXPECT_EQ(back.failed, run.failed);
  EXPECT_EQ(back.localComponents, run.localComponents);
  EXPECT_EQ(back.localFeatures, run.localFeatures);
  // Has to hold before the loop indexes both lists.
  ASSERT_EQ(back.folders.made.size(), 2u);
  for (size_t at = 0; at < 2; ++at) {
    const PackageFolder& a = back.folders.made[at];
    const PackageFolder& b = run.folders.made[at];
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.presentBefore, b.presentBefore);
    EXPECT_EQ(a.createdAt, b.createdAt);
    EXPECT_EQ(a.createdBy, b.createdBy);
    EXPECT_EQ(a.removedAt, b.removedAt);
    EXPECT_EQ(a.removedBy, b.removedBy);
  }
  EXPECT_EQ(back.folders.declared, run.folders.declared);
  EXPECT_EQ(back.folders.machineFolders, run.folders.machineFolders);
  EXPECT_EQ(back.folders.files, run.folders.files);
  EXPECT_EQ(back.folders.fileFolders, run.folders.fileFolders);
  EXPECT_EQ(back.folders.userWritable, run.folders.userWritable);
  EXPECT_EQ(back.folders.adminFolders, run.folders.adminFolders);
  EXPECT_EQ(back.folders.installRoots, run.folders.installRoots);
}

// A table the child's engine could not read is the walk's, as if it had read it itself.
TEST(PackageRules, AScenariosUnreadableTableIsTheWalks) {
  // The return type is written out because a body that just throws would otherwise be deduced to
  // return void. The exception must not leave WriteScenarioRun: it travels as records and is
  // thrown again by ReadScenarioRun.
  Answer answer =
      WriteScenarioRun([]() -> ScenarioRun { throw UnreadableTable{L"Feature", 1627}; });
  std::vector<Record> records;
  // A failed walk is still a complete answer. The failure shows when the records are interpreted,
  // not here.
  ASSERT_TRUE(ReadAnswer(answer.Closed(), records));
  try {
    ReadScenarioRun(records);
    // Reached if nothing is thrown. An exception of another type passes the handler below and
    // fails the test by itself.
    ADD_FAILURE() << "no UnreadableTable";
  } catch (const UnreadableTable& table) {
    EXPECT_EQ(table.table, L"Feature");
    EXPECT_EQ(table.status, 1627u);
  }
}

// The parent hands a scenario's child the package's model as it read it: every part the walk
// reads comes back as it was.
TEST(PackageRules, ThePackagesModelComesBackWhole) {
  const std::wstring odd = L"a\tb\\c\nd\t";
  PackageModel package;
  package.actions[L"Set" + odd] = {L"Set" + odd, 51, L"P", L"[X]" + odd};
  // Two flags are set and two keep their defaults. All four are compared below, so a reader that
  // mixes them up is caught.
  ManagedAction managed;
  managed.row = {L"InstallManaged", 3073, L"CustAct", odd};
  managed.fromFile = true;
  managed.entryExported = true;
  managed.machine = 0x14C;
  package.managed = {managed};
  package.sequence = {{L"CostInitialize", 800, L""}, {L"InstallManaged", 4004, odd}};
  package.adminSequence = {{L"CostFinalize", 1000, L"NOT Installed"}};
  package.features = {L"Main", L"Docs"};
  package.optionalFeatures = {L"Docs"};
  package.components = {{L"Payload", L"INSTALLDIR"}};
  package.featureComponents = {{L"Main", L"Payload"}};
  package.files = {{L"F" + odd, L"Payload", L"long name.txt", L"short.txt", 512, 3}};
  package.createFolders = {{L"INSTALLDIR", L"Payload"}};
  package.cacheAssemblies = {L"Payload"};
  package.directories = {L"TARGETDIR", L"INSTALLDIR"};
  package.searched = {L"FOUND"};
  package.upgradeFound = {L"OLDER"};
  package.authored = {L"P", odd};
  std::vector<Record> records;
  // From here on the checks use `back` alone against what was put in; a part that the writer
  // forgets comes back empty and differs.
  ASSERT_TRUE(ReadAnswer(WritePackageModel(package).Closed(), records));
  PackageModel back = ReadPackageModel(records);
  ASSERT_EQ(back.actions.size(), 1u);
  const CustomActionRow& action = back.actions.at(L"Set" + odd);
  EXPECT_EQ(action.type, 51);
  EXPECT_EQ(action.target, L"[X]" + odd);
  ASSERT_EQ(back.managed.size(), 1u);
  const ManagedAction& got = back.managed[0];
  EXPECT_EQ(got.row.name, managed.row.name);
  EXPECT_EQ(got.row.type, managed.row.type);
  EXPECT_EQ(got.row.source, managed.row.source);
  EXPECT_EQ(got.row.target, managed.row.target);
  EXPECT_EQ(got.fromFile, managed.fromFile);
  EXPECT_EQ(got.binaryIsOurs, managed.binaryIsOurs);
  EXPECT_EQ(got.binaryTooLarge, managed.binaryTooLarge);
  EXPECT_EQ(got.entryExported, managed.entryExported);
  EXPECT_EQ(got.machine, managed.machine);
  // Turns each row into one text that EXPECT_EQ can compare and print. The joining bar occurs in
  // none of the names or conditions used here, so two different rows cannot give the same text.
  auto rows = [](const std::vector<SequenceRow>& sequence) {
    std::vector<std::wstring> texts;
    for (const SequenceRow& row : sequence)
      texts.push_back(row.action + L"|" + std::to_wstring(row.sequence) + L"|" + row.condition);
    return texts;
  };
  // InstallManaged's condition is the odd text, so the separators are tried inside a sequence row
  // as well.
  EXPECT_EQ(rows(back.sequence), rows(package.sequence));
  EXPECT_EQ(rows(back.adminSequence), rows(package.adminSequence));
  EXPECT_EQ(back.features, package.features);
  EXPECT_EQ(back.optionalFeatures, package.optionalFeatures);
  ASSERT_EQ(back.components.size(), 1u);
  EXPECT_EQ(back.components[0].name, L"Payload");
  EXPECT_EQ(back.components[0].directory, L"INSTALLDIR");
  EXPECT_EQ(back.featureComponents, package.featureComponents);
  ASSERT_EQ(back.files.size(), 1u);
  const FileRow& file = back.files[0];
  EXPECT_EQ(file.key, L"F" + odd);
  EXPECT_EQ(file.component, L"Payload");
  EXPECT_EQ(file.name, L"long name.txt");
  EXPECT_EQ(file.shortName, L"short.txt");
  EXPECT_EQ(file.attributes, 512);
  EXPECT_EQ(file.sequence, 3);
  EXPECT_EQ(back.createFolders, package.createFolders);
  EXPECT_EQ(back.cacheAssemblies, package.cacheAssemblies);
  EXPECT_EQ(back.directories, package.directories);
  EXPECT_EQ(back.searched, package.searched);
  EXPECT_EQ(back.upgradeFound, package.upgradeFound);
  EXPECT_EQ(back.authored, package.authored);
}

// The package child's verdict comes back as findings, each with its scenarios and its row's
// table, whatever their texts hold.
TEST(PackageRules, APackageVerdictComesBackWithItsFindings) {
  const std::wstring odd = L"a\tb\\c\nd\t";
  PackageVerdict verdict;
  verdict.notes = {L"note: " + odd};
  verdict.details = {L"InstallManaged in install: " + odd, L"second"};
  // The same rule, row and message twice, in two scenarios: Add() joins them into one finding with
  // both scenarios. Four calls thus leave the three findings expected below, and the joined list
  // has to survive the trip, line break included.
  verdict.findings.Add(L"CUST2116", L"InstallManaged", L"install", L"cannot run" + odd);
  verdict.findings.Add(L"CUST2116", L"InstallManaged", L"modify\nwithout " + odd, L"cannot run" + odd);
  // A finding that belongs to no scenario.
  verdict.findings.Add(L"CUST2506", L"Other", L"", L"not evaluated");
  // Adds a whole finding, which can name a table and column of its own; here the row is one of the
  // Property table and not a custom action.
  verdict.findings.Add({FindRule(L"CUST2304"), L"CONFIGFILE", L"relative", {L"install"}, L"Property",
                        L"Value"});
  verdict.checked = L"2 custom action(s)";
  std::vector<Record> records;
  ASSERT_TRUE(ReadAnswer(WritePackageVerdict(verdict).Closed(), records));
  PackageVerdict back = ReadPackageVerdict(records);
  // An empty error is how a verdict that was reached differs from one that was not, as at the end
  // of this test.
  EXPECT_EQ(back.error, L"");
  EXPECT_EQ(back.notes, verdict.notes);
  EXPECT_EQ(back.details, verdict.details);
  EXPECT_EQ(back.checked, verdict.checked);
  // Asserted, since the loop indexes both lists up to this count.
  ASSERT_EQ(back.findings.All().size(), 3u);
  for (size_t at = 0; at < 3; ++at) {
    const Finding& a = back.findings.All()[at];
    const Finding& b = verdict.findings.All()[at];
    // Compares the pointers, not the ids: the reader has to find the rule in the same table that
    // the writer's finding points into.
    EXPECT_EQ(a.rule, b.rule);
    EXPECT_EQ(a.row, b.row);
    EXPECT_EQ(a.message, b.message);
    EXPECT_EQ(a.scenarios, b.scenarios);
    EXPECT_EQ(a.table, b.table);
    EXPECT_EQ(a.column, b.column);
  }
  // A verdict with nothing but an error, as for a package that cannot be opened. It takes the same
  // way through the records, and its text keeps its odd characters.
  PackageVerdict failed;
  failed.error = L"cannot open " + odd;
  ASSERT_TRUE(ReadAnswer(WritePackageVerdict(failed).Closed(), records));
  EXPECT_EQ(ReadPackageVerdict(records).error, failed.error);
}

}  // namespace
