#pragma once

#include <map>
#include <string>
#include <vector>

#include "package/package_model.h"
#include "package/scenarios.h"

enum class Severity { kError, kWarning };

// The findings of one package, each said once with the scenarios it holds in.
class Findings {
 public:
  void Add(Severity severity, const std::wstring& action, const std::wstring& scenario,
           const std::wstring& what);
  // Prints the findings and the summary line; the exit status.
  int Report() const;

 private:
  struct Finding {
    Severity severity;
    std::wstring action;
    std::wstring what;
    std::vector<std::wstring> scenarios;
  };
  std::vector<Finding> findings_;
};

// The line for one action in one scenario; its findings go to `findings`. `seen` is null when
// the action is in no sequence.
std::wstring JudgeScenario(const PackageModel& package, const ManagedAction& action,
                           const Scenario& scenario, const Observation* seen, Findings& findings);

// What holds for the action whatever the scenario. `observed` is one replay per scenario.
void JudgeAction(const PackageModel& package, const ManagedAction& action,
                 const std::vector<Scenario>& scenarios,
                 const std::vector<std::map<std::wstring, Observation>>& observed,
                 Findings& findings);
