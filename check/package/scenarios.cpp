#include "package/scenarios.h"

#include <cwctype>

#include "core/basics.h"
#include "core/child_process.h"
#include "core/text_bridge.h"

namespace {

// The properties a scenario sets, each given in every scenario.
constexpr const wchar_t* kScenarioProperties[] = {L"Installed", L"REINSTALL", L"REINSTALLMODE",
                                                  L"REMOVE",    L"UPGRADINGPRODUCTCODE",
                                                  L"ADDLOCAL"};
constexpr wchar_t kLaterVersion[] = L"{00000000-0000-0000-0000-000000000000}";

// With costing, the standard actions that only compute: they set properties, folders and
// states and change nothing on the machine. The searches among them answer for this machine,
// not the target. SetODBCFolders computes too, but a session that ignores the machine's state
// refuses it on Windows (ERROR_FUNCTION_NOT_CALLED).
constexpr const wchar_t* kComputing[] = {L"AppSearch",         L"CCPSearch",
                                         L"RMCCPSearch",       L"FindRelatedProducts",
                                         L"ValidateProductID", L"IsolateComponents"};
// The first of these to run fixes where the files and folders go.
constexpr const wchar_t* kFileActions[] = {L"RemoveFiles", L"RemoveFolders", L"CreateFolders",
                                           L"InstallFiles", L"InstallAdminPackage"};

template <size_t N>
bool Among(const std::wstring& action, const wchar_t* const (&names)[N]) {
  for (const wchar_t* name : names) {
    if (action == name) return true;
  }
  return false;
}

// The custom actions the walk runs: immediate property and directory setters.
bool Computes(const CustomActionRow& row) {
  int kind = row.type & kActionKindMask;
  return !IsInScript(row.type) && (kind == kSetProperty || kind == kSetDirectory);
}

bool IsNameStart(wchar_t unit) { return std::iswalpha(unit) || unit == L'_'; }
bool IsNamePart(wchar_t unit) { return std::iswalnum(unit) || unit == L'_' || unit == L'.'; }

// The names a formatted text refers to as [NAME], without the forms [#file], [$component],
// [!file], [%ENV] and [\x].
std::vector<std::wstring> ReferencedProperties(const std::wstring& text) {
  std::vector<std::wstring> names;
  for (size_t at = text.find(L'['); at != std::wstring::npos; at = text.find(L'[', at + 1)) {
    size_t end = text.find(L']', at);
    if (end == std::wstring::npos) break;
    std::wstring name = text.substr(at + 1, end - at - 1);
    if (!name.empty() && IsNameStart(name[0])) names.push_back(name);
  }
  return names;
}

// Whether a condition may hold an installed-state term (!Feature, ?Component).
bool NamesInstalledStates(const std::wstring& condition) {
  return condition.find_first_of(L"!?") != std::wstring::npos;
}

bool IsPublic(const std::wstring& name) {
  for (wchar_t unit : name) {
    if (std::iswlower(unit)) return false;
  }
  return true;
}

// What the walk knows of each property so far: the setter that set it last.
struct PropertyHistory {
  const CustomActionRow* setter = nullptr;
};

class Walk {
 public:
  Walk(const EngineSession& session, const PackageModel& package, const Scenario& scenario,
       const InstalledLookup& installed, const std::set<std::wstring>& avoided,
       const CostedObserver& costed)
      : session_(session),
        package_(package),
        scenario_(scenario),
        installed_(installed),
        avoided_(avoided),
        costed_(costed) {
    for (const ManagedAction& action : package.managed) managed_[action.row.name] = &action;
  }

  ScenarioRun Run() {
    const std::vector<SequenceRow>& sequence =
        scenario_.administrative ? package_.adminSequence : package_.sequence;
    std::set<std::wstring> machine = MachineDirectories(session_, package_);
    // An engine that read this machine's state has set some of them already.
    for (const wchar_t* name : kScenarioProperties) session_.SetProperty(name, L"");
    for (auto& property : scenario_.properties) session_.SetProperty(property.first, property.second);
    bool foldersRead = false;
    std::vector<const SequenceRow*> late;  // exit actions and those numbered 0 run after all
    for (const SequenceRow& row : sequence) {
      if (row.sequence <= 0) {
        if (Managed(row.action) != nullptr) late.push_back(&row);
        continue;
      }
      if (!foldersRead && Among(row.action, kFileActions)) {
        run_.folders = ReadFoldersTelling(machine, sequence);
        foldersRead = true;
      }
      Step(row);
    }
    if (!foldersRead)
      run_.folders = ReadFoldersTelling(machine, sequence);
    for (const SequenceRow* row : late) Observe(*Managed(row->action), *row);
    return run_;
  }

 private:
  const ManagedAction* Managed(const std::wstring& name) const {
    auto found = managed_.find(name);
    return found == managed_.end() ? nullptr : found->second;
  }

  // The folders after costing, each asked as a step about CostFinalize.
  FolderModel ReadFoldersTelling(const std::set<std::wstring>& machine,
                                 const std::vector<SequenceRow>& sequence) const {
    return ReadFolders(session_, package_, machine, installed_().components, sequence,
                       [this](const std::wstring& directory) {
                         TellParentAbout(L"asking for the path of the folder " + Quoted(directory) +
                                             L" after costing in the " + scenario_.name +
                                             L" scenario",
                                         L"CostFinalize");
                       });
  }

  ConditionResult Evaluate(const std::wstring& condition) const {
    if (!NamesInstalledStates(condition)) return session_.Evaluate(condition);
    return session_.Evaluate(BindInstalledStates(condition, package_, installed_()));
  }

  void Step(const SequenceRow& row) {
    if (const ManagedAction* action = Managed(row.action)) {
      Observe(*action, row);
      return;
    }
    auto custom = package_.actions.find(row.action);
    bool standard = custom == package_.actions.end();
    if (standard && !IsCostingAction(row.action) && !Among(row.action, kComputing)) return;
    if (!standard && IsInScript(custom->second.type)) return;
    if (avoided_.count(row.action)) return;
    ConditionResult result = Evaluate(row.condition);
    if (!Runs(result)) return;
    if (!standard && !Computes(custom->second)) {
      skipped_.push_back(row.action);
      return;
    }
    TellParentAbout(kRunningStep + Quoted(row.action) + L" in the " + scenario_.name + L" scenario",
                    row.action);
    UINT status = session_.DoAction(row.action);
    if (status != ERROR_SUCCESS) run_.failed.emplace_back(row.action, status);
    if (row.action == L"CostFinalize") Costed();
    if (!standard && (custom->second.type & kActionKindMask) == kSetProperty)
      histories_[custom->second.source].setter = &custom->second;
  }

  // After costing, the states the scenario asks for that the engine's view of the machine
  // could not give, set with its own calls: a removal takes away the features installed, and
  // with them each installed component that no remaining feature holds; a repair installs the
  // features again. Then what it will install.
  void Costed() {
    std::set<std::wstring> remaining;
    for (const std::wstring& feature : installed_().features) {
      bool removed = scenario_.removing || feature == scenario_.removedFeature;
      INSTALLSTATE wanted = removed ? INSTALLSTATE_ABSENT
                            : scenario_.name == L"repair" ? INSTALLSTATE_LOCAL
                                                          : INSTALLSTATE_UNKNOWN;
      if (!removed) remaining.insert(feature);
      if (wanted != INSTALLSTATE_UNKNOWN && session_.FeatureAction(feature) != wanted)
        session_.SetFeatureState(feature, wanted);
    }
    std::set<std::wstring> held;
    for (auto& pair : package_.featureComponents) {
      if (remaining.count(pair.first)) held.insert(pair.second);
    }
    for (const std::wstring& component : installed_().components) {
      if (!held.count(component) && session_.ComponentAction(component) != INSTALLSTATE_ABSENT)
        session_.SetComponentState(component, INSTALLSTATE_ABSENT);
    }
    for (const std::wstring& feature : package_.features) {
      INSTALLSTATE action = session_.FeatureAction(feature);
      if (action == INSTALLSTATE_LOCAL || action == INSTALLSTATE_SOURCE)
        run_.localFeatures.insert(feature);
    }
    for (const ComponentRow& component : package_.components) {
      if (session_.ComponentAction(component.name) == INSTALLSTATE_LOCAL)
        run_.localComponents.insert(component.name);
    }
    if (costed_) costed_({run_.localComponents, run_.localFeatures});
  }

  void Observe(const ManagedAction& action, const SequenceRow& row) {
    Observation seen;
    seen.row = row;
    std::wstring property =
        IsInScript(action.row.type) ? action.row.name : L"CustomActionData";
    seen.runs = Evaluate(row.condition);
    seen.actionData = session_.Property(property);
    auto history = histories_.find(property);
    if (history != histories_.end() && history->second.setter != nullptr) {
      seen.setter = history->second.setter->name;
      seen.setterValue = history->second.setter->target;
      NoteInputs(seen);
    }
    for (const std::wstring& other : skipped_) {
      seen.notEvaluated.push_back(L"the immediate custom action " + other +
                                  L", which runs before it, is of a kind the tool does not run "
                                  L"and may set properties");
    }
    run_.observed[action.row.name] = seen;
  }

  // The setter's references whose value only the target machine or the command line gives.
  void NoteInputs(Observation& seen) const {
    for (const std::wstring& name : ReferencedProperties(seen.setterValue)) {
      if (package_.searched.count(name)) {
        seen.dataUnknown = true;
        seen.notEvaluated.push_back(L"[" + name + L"] is found by a search on the target machine");
      } else if (IsPublic(name) && !package_.authored.count(name) &&
                 session_.Property(name).empty() && !IsDirectory(name)) {
        seen.notEvaluated.push_back(L"[" + name + L"] is set by no part of the package, only on "
                                    L"the command line; it is taken as empty");
      }
    }
  }

  bool IsDirectory(const std::wstring& name) const {
    for (const std::wstring& directory : package_.directories) {
      if (directory == name) return true;
    }
    return false;
  }

  const EngineSession& session_;
  const PackageModel& package_;
  const Scenario& scenario_;
  const InstalledLookup& installed_;
  const std::set<std::wstring>& avoided_;
  const CostedObserver& costed_;
  std::map<std::wstring, const ManagedAction*> managed_;
  ScenarioRun run_;
  std::map<std::wstring, PropertyHistory> histories_;
  std::vector<std::wstring> skipped_;  // immediate custom actions of other kinds that ran
};

// The number that stands for an installed state in a condition.
std::wstring StateOf(const std::set<std::wstring>& installed, const std::wstring& name) {
  return installed.count(name) ? L"3" : L"2";
}

}  // namespace

std::wstring BindInstalledStates(const std::wstring& condition, const PackageModel& package,
                                 const InstalledState& installed) {
  std::set<std::wstring> features(package.features.begin(), package.features.end());
  std::set<std::wstring> components;
  for (const ComponentRow& component : package.components) components.insert(component.name);
  std::wstring bound;
  bool quoted = false;
  for (size_t at = 0; at < condition.size(); ++at) {
    wchar_t unit = condition[at];
    if (unit == L'"') quoted = !quoted;
    size_t end = at + 1;
    while (end < condition.size() && IsNamePart(condition[end])) ++end;
    std::wstring name = condition.substr(at + 1, end - at - 1);
    bool term = !quoted && end > at + 1 && IsNameStart(condition[at + 1]);
    if (term && unit == L'!' && features.count(name)) {
      bound += StateOf(installed.features, name);
    } else if (term && unit == L'?' && components.count(name)) {
      bound += StateOf(installed.components, name);
    } else {
      bound += unit;
      continue;
    }
    at = end - 1;
  }
  return bound;
}

std::vector<Scenario> ScenariosOf(const PackageModel& package) {
  std::vector<Scenario> scenarios;
  scenarios.push_back({L"install", false, false, false, L"", {}});
  scenarios.push_back({L"repair", true, false, false, L"",
                       {{L"Installed", L"1"}, {L"REINSTALL", L"ALL"}, {L"REINSTALLMODE", L"omus"}}});
  scenarios.push_back({L"modify", true, false, false, L"", {{L"Installed", L"1"}}});
  for (const std::wstring& feature : package.optionalFeatures) {
    scenarios.push_back({L"modify without " + feature, true, false, false, feature,
                         {{L"Installed", L"1"}, {L"REMOVE", feature}}});
  }
  // A first install that leaves the feature out: msiexec ADDLOCAL= with the others.
  for (const std::wstring& feature : package.optionalFeatures) {
    std::wstring others;
    for (const std::wstring& other : package.features) {
      if (other != feature) others += (others.empty() ? L"" : L",") + other;
    }
    scenarios.push_back({L"install without " + feature, false, false, false, L"",
                         {{L"ADDLOCAL", others}}});
  }
  scenarios.push_back(
      {L"uninstall", true, true, false, L"", {{L"Installed", L"1"}, {L"REMOVE", L"ALL"}}});
  // A later version's product code is not known here; any code stands for it.
  scenarios.push_back({L"upgrade",
                       true,
                       true,
                       false,
                       L"",
                       {{L"Installed", L"1"},
                        {L"REMOVE", L"ALL"},
                        {L"UPGRADINGPRODUCTCODE", kLaterVersion}}});
  if (SequenceOf(package.sequence, L"RemoveExistingProducts") != nullptr &&
      !package.upgradeFound.empty()) {
    Scenario upgrading{L"upgrade install", false, false, false, L"", {}};
    for (const std::wstring& found : package.upgradeFound)
      upgrading.properties.emplace_back(found, kLaterVersion);
    scenarios.push_back(upgrading);
  }
  if (!package.adminSequence.empty())
    scenarios.push_back({L"administrative", false, false, true, L"", {{L"ACTION", L"ADMIN"}}});
  return scenarios;
}

ScenarioRun WalkScenario(const EngineSession& session, const PackageModel& package,
                         const Scenario& scenario, const InstalledLookup& installed,
                         const std::set<std::wstring>& avoided, const CostedObserver& costed) {
  if (!session.IsOpen()) {
    ScenarioRun run;
    run.failed.emplace_back(L"the open of the package", session.OpenStatus());
    return run;
  }
  return Walk(session, package, scenario, installed, avoided, costed).Run();
}
