#pragma once

#include <map>
#include <string>
#include <vector>

#include "package/findings.h"
#include "package/package_model.h"
#include "package/scenarios.h"

// The line for one action in one scenario; its findings go to `findings`. `seen` is null when
// the action is in no sequence.
std::wstring JudgeScenario(const PackageModel& package, const ManagedAction& action,
                           const Scenario& scenario, const Observation* seen, Findings& findings);

// What holds for the action whatever the scenario. `observed` is one replay per scenario.
void JudgeAction(const PackageModel& package, const ManagedAction& action,
                 const std::vector<Scenario>& scenarios,
                 const std::vector<std::map<std::wstring, Observation>>& observed,
                 Findings& findings);
