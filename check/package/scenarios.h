#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "package/engine_session.h"
#include "package/package_model.h"

// One way the package's sequence runs, with the properties the engine would have before it
// starts.
struct Scenario {
  std::wstring name;
  bool installedBefore = false;  // the product is on the machine when the sequence starts
  bool removing = false;         // the sequence takes the product away
  bool administrative = false;   // msiexec /a: AdminExecuteSequence
  std::wstring removedFeature;   // a modify that removes this feature alone
  std::vector<std::pair<std::wstring, std::wstring>> properties;
};

// First install, repair, modify (and one per optional feature removed alone), uninstall, a major
// upgrade from both sides, and the administrative install.
std::vector<Scenario> ScenariosOf(const PackageModel& package);

// The engine runs an action whose condition is true or empty.
inline bool Runs(ConditionResult result) {
  return result == ConditionResult::kTrue || result == ConditionResult::kEmpty;
}

// What the walk of a scenario's sequence showed of one managed action, when it got to it.
struct Observation {
  SequenceRow row;  // as the walked sequence has it
  ConditionResult runs = ConditionResult::kFalse;  // the engine's answer to its condition
  std::wstring actionData;   // the value it would be given: its property, when it is scheduled
  std::wstring setter;       // the property-setting action that gave that value last, if any
  std::wstring setterValue;  // that action's value as authored
  // What the walk could not evaluate that may change the action data, and why.
  std::vector<std::wstring> notEvaluated;
  bool dataUnknown = false;  // the action data depends on the target machine or the command line
};

// One scenario's walk: the managed actions as they were met, the folders as costing resolved
// them, and what the engine did not do.
struct ScenarioRun {
  std::map<std::wstring, Observation> observed;
  FolderModel folders;
  std::vector<std::pair<std::wstring, UINT>> failed;  // computing actions the engine failed
  std::set<std::wstring> localComponents;     // what its costing installs
  std::set<std::wstring> localFeatures;
};

// What is on the machine before a scenario that finds the product installed.
struct InstalledState {
  std::set<std::wstring> components;
  std::set<std::wstring> features;
};

// What is on the machine before the scenario, asked for only when its walk first needs it: the
// first install's walk may still be finding it.
using InstalledLookup = std::function<const InstalledState&()>;

// The installed-state terms (!Feature, ?Component) of a condition bound to `installed`:
// 3 (local) for what is there, 2 (absent) for the rest. Quoted strings are left as they are.
std::wstring BindInstalledStates(const std::wstring& condition, const PackageModel& package,
                                 const InstalledState& installed);

// Walks the scenario's sequence in `session`, a session of its own that nothing has run in yet:
// every action's condition is asked of the engine when it is reached, the actions that only
// compute are run, and each managed action's action data is read when it is scheduled. The
// actions in `avoided` are not run: the engine crashed in them before. `costed`, when given, is
// told what the scenario installs as soon as costing has decided it, before the walk goes on.
using CostedObserver = std::function<void(const InstalledState&)>;
ScenarioRun WalkScenario(const EngineSession& session, const PackageModel& package,
                         const Scenario& scenario, const InstalledLookup& installed,
                         const std::set<std::wstring>& avoided,
                         const CostedObserver& costed = nullptr);

// The step a walk tells its parent before it has the engine run an action: this, then the
// action's name quoted and the scenario; the step's subject is the name as it is.
constexpr wchar_t kRunningStep[] = L"running the action ";
