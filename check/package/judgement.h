#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/path_length.h"
#include "core/report.h"
#include "package/package_model.h"
#include "package/scenarios.h"

// What the walks show of the package, by rule group: the definitions and their place in the
// sequence (21xx), the action data (22xx), the file (23xx), who else can write there (24xx) and
// what was not evaluated (25xx). `runs` is one walk per scenario; the findings go to `findings`.
// `volumes` answers for the volumes the files lie on.
void JudgePackage(const PackageModel& package, const std::vector<Scenario>& scenarios,
                  const std::vector<ScenarioRun>& runs, VolumeNameLimits& volumes,
                  Findings& findings);

// What the package's tables show without a walk: the DLL's actions' definitions, their places in
// the sequences and their action data's text, as `format` gives a setter's value before costing.
using ValueFormat = std::function<std::wstring(const std::wstring&)>;
void JudgeTables(const PackageModel& package, const ValueFormat& format, Findings& findings);

// The verbose line for one action in one scenario, empty when an administrative install's
// sequence does not hold it.
std::wstring DescribeScenario(const PackageModel& package, const ManagedAction& action,
                              const Scenario& scenario, const ScenarioRun& run,
                              VolumeNameLimits& volumes);
