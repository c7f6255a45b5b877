#pragma once

#include <string>
#include <vector>

#include "core/report.h"
#include "package/package_model.h"
#include "package/scenarios.h"

// The line for one action in one scenario, empty when the scenario's sequence does not hold it;
// its findings go to `findings`.
std::wstring JudgeScenario(const PackageModel& package, const ManagedAction& action,
                           const Scenario& scenario, const ScenarioRun& run, Findings& findings);

// What holds for the action whatever the scenario. `runs` is one walk per scenario.
void JudgeAction(const PackageModel& package, const ManagedAction& action,
                 const std::vector<Scenario>& scenarios, const std::vector<ScenarioRun>& runs,
                 Findings& findings);

// The computing actions the engine failed in each walk: costing, or another.
void JudgeFailures(const std::vector<Scenario>& scenarios, const std::vector<ScenarioRun>& runs,
                   Findings& findings);
