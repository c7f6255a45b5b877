#include "package/judgement.h"

#include <climits>
#include <cwctype>

#include "actiondata/extraction.h"
#include "core/console.h"
#include "core/exit_status.h"
#include "core/path_form.h"
#include "core/pe_image.h"
#include "core/text_bridge.h"

namespace {

std::wstring Number(int value) { return std::to_wstring(value); }

bool InScript(const ManagedAction& action) { return (action.row.type & msidbCustomActionTypeInScript) != 0; }

std::wstring PhaseOf(const ManagedAction& action) {
  if (!InScript(action)) return L"immediate";
  if (action.row.type & msidbCustomActionTypeRollback) return L"rollback";
  if (action.row.type & msidbCustomActionTypeCommit) return L"commit";
  return L"deferred";
}

bool IsElevated(const PackageModel& package, const ManagedAction& action) {
  return package.perMachine && InScript(action) && (action.row.type & msidbCustomActionTypeNoImpersonate);
}

bool StartsWith(const std::wstring& text, const std::wstring& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool IsThreeNumbers(const std::wstring& version) {
  int parts = 0;
  size_t at = 0;
  while (true) {
    size_t end = at;
    while (end < version.size() && std::iswdigit(version[end])) ++end;
    if (end == at) return false;
    ++parts;
    if (end == version.size()) return parts == 3;
    if (version[end] != L'.') return false;
    at = end + 1;
  }
}

// A character that no Windows file name holds: after the drive's colon, that is.
bool HasInvalidCharacter(const std::wstring& path) {
  size_t start = StartsWith(path, L"\\\\?\\") ? 4 : 0;  // the long-path prefix
  for (size_t at = start; at < path.size(); ++at) {
    wchar_t unit = path[at];
    if (unit < 0x20 || std::wstring(L"<>\"|?*").find(unit) != std::wstring::npos) return true;
    if (unit == L':' && at != start + 1) return true;
  }
  return false;
}

std::wstring ParentOf(const std::wstring& folded) {
  size_t slash = folded.find_last_of(L'\\');
  return slash == std::wstring::npos ? L"" : folded.substr(0, slash + 1);
}

// Where in the sequence the action meets the files: a commit action at the script's end, every
// other at its own place. Windows runs the rollback script from its last action back, so a
// rollback action finds the files as they were when it was scheduled.
int MomentOf(const ManagedAction& action, int sequence) {
  return PhaseOf(action) == L"commit" ? INT_MAX : sequence;
}

struct FolderAnswer {
  bool known = true;
  bool exists = true;
  std::wstring how;  // how the folder comes to be there, or not
};

std::wstring ActionAt(const std::wstring& name, int sequence) {
  return name + L" (" + Number(sequence) + L")";
}

FolderAnswer FolderAt(const FolderModel& folders, int moment, const std::wstring& folder) {
  FolderAnswer answer;
  if (folders.machineFolders.count(folder)) {
    answer.how = L"a folder of the machine";
    return answer;
  }
  for (auto& writable : folders.userWritable) {
    if (writable.second == folder) {
      answer.how = writable.first;
      return answer;
    }
  }
  const PackageFolder* created = nullptr;
  const PackageFolder* stays = nullptr;
  const PackageFolder* removed = nullptr;
  for (const PackageFolder& made : folders.made) {
    if (!StartsWith(made.path, folder)) continue;
    if (made.presentBefore && made.removedAt == 0) stays = &made;
    if (made.presentBefore && made.removedAt > 0 &&
        (removed == nullptr || made.removedAt > removed->removedAt))
      removed = &made;
    if (made.createdAt > 0 && (created == nullptr || made.createdAt < created->createdAt))
      created = &made;
  }
  if (stays != nullptr) {
    answer.how = L"installed";
    return answer;
  }
  if (removed != nullptr && (created == nullptr || moment < removed->removedAt)) {
    std::wstring remover = ActionAt(removed->removedBy, removed->removedAt);
    answer.exists = moment < removed->removedAt;
    answer.how = answer.exists ? L"installed, until " + remover : L"already removed by " + remover;
    return answer;
  }
  if (created != nullptr) {
    std::wstring creator = ActionAt(created->createdBy, created->createdAt);
    answer.exists = moment > created->createdAt;
    answer.how = answer.exists ? L"made by " + creator : L"not made yet: " + creator + L" makes it";
    return answer;
  }
  for (const std::wstring& declared : folders.declared) {
    if (StartsWith(folder, declared)) {
      answer.exists = false;
      answer.how = L"the package never makes it";
      return answer;
    }
  }
  answer.known = false;
  answer.how = L"cannot be known from the package";
  return answer;
}

// The last argument as authored holds a folder reference outside double quotes: a folder with a
// space, which the user may choose, cuts the path there.
bool UnquotedReference(const std::wstring& authored) {
  std::wstring last = ToStdString(LastArgument(ToWideString(authored)));
  return !last.empty() && last[0] != L'"' && last.find(L'[') != std::wstring::npos;
}

// The path as the action data gives it, judged where and when the action writes it.
class PathJudge {
 public:
  PathJudge(const PackageModel& package, const ManagedAction& action, const Scenario& scenario,
            const ScenarioRun& run, const Observation& seen, Findings& findings)
      : package_(package),
        action_(action),
        scenario_(scenario),
        folders_(run.folders),
        seen_(seen),
        moment_(MomentOf(action, seen.row.sequence)),
        findings_(findings) {}

  // The line's account of the file.
  std::wstring Judge(const std::wstring& path) {
    std::wstring folded = FoldedPath(path);
    if (path.empty())
      return Error(L"CUST2301", L"the action data has no last argument, so the file cannot be written",
                   L"no file");
    if (HasInvalidCharacter(path)) {
      return Error(L"CUST2302", L"the last argument " + Quoted(path) +
                       L" is no valid file name (an option after the path, or a quote out of "
                       L"place), so the file cannot be written",
                   L"no valid file name");
    }
    if (path[0] == L'/' || path[0] == L'-') {
      Warning(L"CUST2303", L"the last argument " + Quoted(path) +
              L" looks like an option: the DLL writes a file by that name; put the path last");
      return L"file " + Quoted(path) + L" (an option?)";
    }
    if (!IsFullyQualified(path)) {
      return Error(L"CUST2304", L"the path " + Quoted(path) +
                       L" is relative, so the file goes into the custom-action server's current "
                       L"folder (System32 on Windows), not one of the package's (a misspelt "
                       L"folder property, or an unquoted path with a space)",
                   L"file " + Quoted(path) + L", relative");
    }
    std::wstring folder = ParentOf(folded);
    if (folded.back() == L'\\' || folders_.machineFolders.count(folded + L'\\') ||
        IsDeclared(folded + L'\\')) {
      return Error(L"CUST2305", L"the path " + Quoted(path) + L" is a folder, not a file",
                   L"file " + Quoted(path) + L", a folder");
    }
    if (folders_.files.count(folded)) {
      Error(L"CUST2306", L"the path " + Quoted(path) +
                L" is a file the package installs: the action empties it, and it is deleted "
                L"afterwards",
            L"");
    }
    CheckSecurity(folded, folder);
    FolderAnswer answer = FolderAt(folders_, moment_, folder);
    std::wstring line = L"file " + Quoted(path) + L", folder " + answer.how;
    if (!answer.known && !Literal()) {
      Warning(L"CUST2308", L"whether the folder of " + Quoted(path) + L" exists " + answer.how);
    } else if (!answer.exists) {
      Error(L"CUST2307", L"the folder of " + Quoted(path) + L" is not there when the action runs: " + answer.how,
            L"");
    }
    std::wstring authored = seen_.setter.empty() ? L"" : seen_.setterValue;
    if (UnquotedReference(authored)) {
      Warning(L"CUST2309", L"the path comes from an unquoted reference in " + Quoted(authored) +
          L": a folder with a space in it, which cannot be known from the package, cuts it there");
    }
    return line;
  }

 private:
  bool IsDeclared(const std::wstring& folder) const {
    for (const std::wstring& declared : folders_.declared) {
      if (declared == folder) return true;
    }
    return false;
  }

  // The path is written out in the action data, not made of the package's folders.
  bool Literal() const {
    return seen_.setter.empty() ||
           ToStdString(LastArgument(ToWideString(seen_.setterValue))).find(L'[') ==
               std::wstring::npos;
  }

  // Where users other than administrators can write or make a folder, a link planted there
  // redirects the elevated action's write and its delete.
  void CheckSecurity(const std::wstring& folded, const std::wstring& folder) {
    std::wstring where = UserWritable(folded, folder);
    if (!where.empty() && IsElevated(package_, action_)) {
      Error(L"CUST2401", L"the file lies in " + where +
                L": the action runs as LocalSystem, so a link planted there redirects its write "
                L"and its delete",
            L"");
      return;
    }
    if (!where.empty() || !Literal()) return;
    for (const std::wstring& declared : folders_.declared) {
      if (StartsWith(folder, declared)) return;
    }
    Warning(L"CUST2310", L"the path " + Quoted(folded) +
            L" is written out: whether it exists, and who may write there, cannot be known on "
            L"another machine; build it from the package's folders");
  }

  std::wstring UserWritable(const std::wstring& folded, const std::wstring& folder) const {
    const wchar_t* writes = L", which users other than administrators can write";
    for (auto& writable : folders_.userWritable) {
      if (StartsWith(folded, writable.second)) return writable.first + writes;
    }
    if (StartsWith(folded, L"\\\\") && !StartsWith(folded, L"\\\\?\\"))
      return L"a network path, whose share others may be able to write";
    std::wstring local = StartsWith(folder, L"\\\\?\\") ? folder.substr(4) : folder;
    if (local.size() == 3) return L"the root of drive " + local.substr(0, 2) + writes;
    size_t below = local.find(L'\\', 3);
    if (below == std::wstring::npos) return L"";
    std::wstring top = local.substr(0, below + 1);
    if (folders_.adminFolders.count(top)) return L"";
    return L"the folder " + Quoted(top) +
           L" directly below the drive's root, which any user may create first";
  }

  std::wstring Error(const wchar_t* rule, const std::wstring& what, const std::wstring& line) {
    findings_.Add(rule, action_.row.name, scenario_.name, what);
    return line;
  }
  void Warning(const wchar_t* rule, const std::wstring& what) {
    findings_.Add(rule, action_.row.name, scenario_.name, what);
  }

  const PackageModel& package_;
  const ManagedAction& action_;
  const Scenario& scenario_;
  const FolderModel& folders_;
  const Observation& seen_;
  int moment_;
  Findings& findings_;
};

std::wstring Lowered(std::wstring text) {
  for (wchar_t& unit : text) unit = static_cast<wchar_t>(std::towlower(unit));
  return text;
}

void JudgeVersion(const ManagedAction& action, const Scenario& scenario, const std::wstring& data,
                  const std::wstring& version, Findings& findings) {
  if (!HasVersionOption(ToWideString(data))) {
    findings.Add(
        L"CUST2202", action.row.name, scenario.name,
        L"the action data has no /reqversion= option, so the newest framework on the machine runs");
  } else if (!IsThreeNumbers(version)) {
    findings.Add(L"CUST2203", action.row.name, scenario.name,
                 L"/reqversion= gives " + Quoted(version) +
                     L", not three dot-separated numbers, which never matches a runtime version, "
                     L"so the newest framework on the machine runs");
  }
}

bool InsideScript(const std::vector<SequenceRow>& sequence, int number) {
  const SequenceRow* initialize = SequenceOf(sequence, L"InstallInitialize");
  const SequenceRow* finalize = SequenceOf(sequence, L"InstallFinalize");
  return initialize != nullptr && finalize != nullptr && number > initialize->sequence &&
         number < finalize->sequence;
}

const std::vector<SequenceRow>& SequenceWalked(const PackageModel& package,
                                               const Scenario& scenario) {
  return scenario.administrative ? package.adminSequence : package.sequence;
}

// A type-17 action's DLL is the installed file: it must be on the machine when the action runs.
void JudgeInstalledDll(const ManagedAction& action, const Scenario& scenario,
                       const ScenarioRun& run, const Observation& seen, Findings& findings) {
  std::wstring what = L"its DLL is the installed file " + action.row.source;
  auto folder = run.folders.fileFolders.find(action.row.source);
  if (folder == run.folders.fileFolders.end()) {
    findings.Add(L"CUST2117", action.row.name, scenario.name,
                 what + L", which this scenario does not install, so the action fails");
    return;
  }
  FolderAnswer answer = FolderAt(run.folders, MomentOf(action, seen.row.sequence), folder->second);
  if (!answer.exists) {
    findings.Add(L"CUST2117", action.row.name, scenario.name,
                 what + L", which is not there when the action runs: " + answer.how +
                     L", so the action fails");
  }
}

// Removed by a later version whose RemoveExistingProducts comes after its files, an uninstall
// phase that runs in that removal undoes the new version's install phase, which ran first.
void JudgeUpgradeRemoval(const PackageModel& package, const ManagedAction& action,
                         Findings& findings) {
  const SequenceRow* remove = SequenceOf(package.sequence, L"RemoveExistingProducts");
  const SequenceRow* files = SequenceOf(package.sequence, L"InstallFiles");
  if (remove == nullptr || files == nullptr || remove->sequence < files->sequence) return;
  findings.Add(L"CUST2115", action.row.name, L"upgrade",
               L"RemoveExistingProducts at " + Number(remove->sequence) +
                   L" removes the old version after the new version's install phase, so this "
                   L"phase of the old version undoes it: condition it and its setter on NOT "
                   L"UPGRADINGPRODUCTCODE, or move RemoveExistingProducts before InstallInitialize");
}

}  // namespace

std::wstring JudgeScenario(const PackageModel& package, const ManagedAction& action,
                           const Scenario& scenario, const ScenarioRun& run, Findings& findings) {
  std::wstring line = action.row.name + L" " + scenario.name + L": ";
  auto found = run.observed.find(action.row.name);
  if (found == run.observed.end()) return scenario.administrative ? L"" : line + L"in no sequence";
  const Observation& seen = found->second;
  const SequenceRow& row = seen.row;
  std::wstring condition = row.condition.empty() ? L"no condition" : L"condition " + row.condition;
  for (const std::wstring& missed : seen.notEvaluated) {
    findings.Add(L"CUST2503", action.row.name, scenario.name,
                 missed + L", so what it gives the action was not evaluated");
  }
  if (seen.runs == ConditionResult::kNotEvaluated) {
    findings.Add(L"CUST2501", action.row.name, scenario.name,
                 L"the engine could not evaluate the condition " + row.condition +
                     L", so whether it runs, and with which action data, was not evaluated");
    return line + L"not evaluated: " + condition;
  }
  if (!Runs(seen.runs)) return line + L"does not run: " + condition + L" is false";
  std::wstring phase = PhaseOf(action);
  line += L"runs " + phase + L" at " + Number(row.sequence);
  if (scenario.administrative) {
    findings.Add(L"CUST2114", action.row.name, scenario.name,
                 L"it is in AdminExecuteSequence, so an administrative install (msiexec /a), "
                 L"which only unpacks the package to a network folder, runs the managed "
                 L"installer there");
  }
  if (!InScript(action)) return line + L", with no action data";
  if (!InsideScript(SequenceWalked(package, scenario), row.sequence)) {
    findings.Add(L"CUST2105", action.row.name, scenario.name,
                 L"it is sequenced at " + Number(row.sequence) +
                     L", outside InstallInitialize ... InstallFinalize, where no script is "
                     L"written, so it never does its work");
    return line + L", outside the script";
  }
  if (action.fromFile) JudgeInstalledDll(action, scenario, run, seen, findings);
  if (seen.actionData.empty() && !seen.dataUnknown) {
    std::wstring why =
        seen.setter.empty()
            ? L"no property-setting action sets " + action.row.name + L" before it in this scenario"
            : L"its property-setting action " + seen.setter + L" gives an empty value";
    findings.Add(L"CUST2201", action.row.name, scenario.name,
                 L"it runs with empty action data (" + why +
                     L"), so the DLL returns 1 and the install fails");
    return line + L", empty action data";
  }
  if (seen.dataUnknown) return line + L", action data not evaluated";
  WideString data = ToWideString(seen.actionData);
  std::wstring version = ToStdString(ExtractRequiredVersion(data));
  JudgeVersion(action, scenario, seen.actionData, version, findings);
  if (!scenario.removing && Lowered(seen.actionData).find(L"/action=uninstall") != std::wstring::npos) {
    findings.Add(L"CUST2118", action.row.name, scenario.name,
                 L"its action data asks the managed installer to uninstall in a scenario that keeps "
                 L"the product: condition it and its setter on REMOVE=\"ALL\"");
  }
  line += L", version " + Quoted(version) + L", ";
  PathJudge judge(package, action, scenario, run, seen, findings);
  return line + judge.Judge(ToStdString(ExtractConfigFilePath(data)));
}

void JudgeAction(const PackageModel& package, const ManagedAction& action,
                 const std::vector<Scenario>& scenarios, const std::vector<ScenarioRun>& runs,
                 Findings& findings) {
  const std::wstring& name = action.row.name;
  int type = action.row.type;
  if (!action.binaryIsOurs) {
    findings.Add(
        action.binaryTooLarge ? L"CUST2102" : L"CUST2101", name, L"",
        L"the Binary entry " + action.row.source +
            (action.binaryTooLarge ? L" is larger than the tool reads, so it was not inspected"
                                   : L" is not a DLL that exports LaunchDotNetCustomAction"));
  } else if (!action.entryExported) {
    findings.Add(
        L"CUST2103", name, L"",
        L"its DllEntry " + Quoted(action.row.target) + L" is not exported by the DLL in " +
            action.row.source +
            L" (it exports LaunchDotNetCustomAction), so the action fails whenever it runs");
  }
  const SequenceRow* row = SequenceOf(package.sequence, name);
  if (row == nullptr && SequenceOf(package.adminSequence, name) == nullptr) {
    findings.Add(L"CUST2104", name, L"", L"it is in no sequence, so it never does its work");
  }
  bool wixlPhase = type == (kDllInBinary | msidbCustomActionTypeNoImpersonate);
  if (!InScript(action) && wixlPhase) {
    findings.Add(L"CUST2106", name, L"",
                 L"its type " + Number(type) +
                     L" is immediate, so it gets no action data and fails whenever it runs; wixl "
                     L"writes Execute=\"rollback\" and Execute=\"commit\" so: mend the built "
                     L"package with packaging/fix-wixl-types.sh PACKAGE.msi " +
                     name + L"=3329 for a rollback phase, or " + name +
                     L"=3585 for a commit phase");
  } else if (!InScript(action) && (type & kSchedulingMask)) {
    findings.Add(L"CUST2107", name, L"",
                 L"its type " + Number(type) +
                     L" is immediate (Execute=\"firstSequence\", \"oncePerProcess\" or "
                     L"\"secondSequence\"), so it gets no action data and fails whenever it runs; "
                     L"make it Execute=\"deferred\"");
  } else if (!InScript(action)) {
    findings.Add(L"CUST2107", name, L"",
                 L"it is immediate, so it gets no action data and fails whenever it runs; make it "
                 L"Execute=\"deferred\"");
  }
  if ((type & kReturnMask) == msidbCustomActionTypeContinue) {
    findings.Add(L"CUST2108", name, L"",
                 L"Return=\"ignore\" hides a failing managed installer");
  } else if ((type & kReturnMask) == kReturnMask) {
    findings.Add(L"CUST2113", name, L"",
                 L"Return=\"asyncNoWait\": the installer neither waits for the managed installer "
                 L"nor sees it fail");
  }
  if (package.perMachine && InScript(action) && !(type & msidbCustomActionTypeNoImpersonate)) {
    findings.Add(L"CUST2109", name, L"",
                 L"it runs impersonated (Impersonate=\"yes\"): in a per-machine package it runs "
                 L"without elevation on Windows");
  }
  if (action.binaryIsOurs && !action.fromFile && package.templateMachine != 0 &&
      action.machine != package.templateMachine) {
    findings.Add(
        L"CUST2110", name, L"",
        L"the DLL in " + action.row.source + L" is " + MachineName(action.machine) +
            L", the package's platform " + Quoted(package.templatePlatform) +
            L": the custom-action server and the framework it finds are of the DLL's architecture");
  }
  if (row == nullptr) return;
  bool runsSomewhere = false;
  for (size_t at = 0; at < scenarios.size(); ++at) {
    auto seen = runs[at].observed.find(name);
    if (seen == runs[at].observed.end()) continue;
    // A condition the engine could not evaluate may hold.
    if (seen->second.runs == ConditionResult::kNotEvaluated) runsSomewhere = true;
    if (!Runs(seen->second.runs)) continue;
    runsSomewhere = true;
    if (scenarios[at].name == L"upgrade") JudgeUpgradeRemoval(package, action, findings);
    if (PhaseOf(action) != L"rollback") continue;
    for (const ManagedAction& other : package.managed) {
      auto otherSeen = runs[at].observed.find(other.row.name);
      if (PhaseOf(other) != L"deferred" || otherSeen == runs[at].observed.end() ||
          otherSeen->second.row.sequence >= seen->second.row.sequence ||
          !Runs(otherSeen->second.runs)) {
        continue;
      }
      findings.Add(
          L"CUST2111", name, scenarios[at].name,
          L"it is sequenced after " + other.row.name +
              L", which it undoes: when that action fails, this rollback is not scheduled yet");
    }
  }
  if (!runsSomewhere) {
    findings.Add(L"CUST2112", name, L"", L"it runs in none of the scenarios");
  }
}

void JudgeFailures(const std::vector<Scenario>& scenarios, const std::vector<ScenarioRun>& runs,
                   Findings& findings) {
  for (size_t at = 0; at < runs.size(); ++at) {
    for (auto& failed : runs[at].failed) {
      bool costing = failed.first == L"CostInitialize" || failed.first == L"FileCost" ||
                     failed.first == L"CostFinalize";
      findings.Add(costing ? L"CUST2502" : L"CUST2504", failed.first, scenarios[at].name,
                   L"the engine failed this action (error " + std::to_wstring(failed.second) +
                       L"), so what it computes (folders, states, properties) was not evaluated");
    }
  }
}
