#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "package/engine_session.h"
#include "package/package_model.h"

// One way the package's InstallExecuteSequence runs, with the properties the engine would have
// set before it starts.
struct Scenario {
  const wchar_t* name;
  bool installedBefore;  // the product is on the machine when the sequence starts
  bool removing;         // the sequence takes the product away
  bool choosesFeatures;  // the user picks the features: their states are not the package's to say
  std::vector<std::pair<const wchar_t*, const wchar_t*>> properties;
};

// First install, repair, modify, uninstall, and removal by a later version's upgrade.
std::vector<Scenario> AllScenarios();

// The engine runs an action whose condition is true or empty.
inline bool Runs(ConditionResult result) {
  return result == ConditionResult::kTrue || result == ConditionResult::kEmpty;
}

// What replaying a scenario's sequence showed of one managed action.
struct Observation {
  ConditionResult runs = ConditionResult::kFalse;  // the engine's answer to its condition
  std::wstring actionData;   // the value it would be given: its property, when it is scheduled
  std::wstring setter;       // the property-setting action that gave that value last, if any
  std::wstring setterValue;  // that action's value as authored
  std::vector<std::wstring> notEvaluated;  // why conditions on the way were not evaluated
};

// Replays the sequence up to every managed action: the Property table as the session has it,
// then every property-setting action in sequence order whose condition the engine accepts, its
// value formatted by the engine. The session's properties are as before when it returns.
std::map<std::wstring, Observation> ReplayScenario(const EngineSession& session,
                                                   const PackageModel& package,
                                                   const Scenario& scenario);
