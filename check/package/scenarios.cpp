#include "package/scenarios.h"

#include <set>

namespace {

// The properties a scenario sets, each given in every scenario so that none leaks into the next.
constexpr const wchar_t* kScenarioProperties[] = {
    L"Installed",  L"REINSTALL", L"REINSTALLMODE", L"REMOVE", L"UPGRADINGPRODUCTCODE",
    L"Preselected"};

// Puts back the properties and feature states a replay changes.
class SessionState {
 public:
  SessionState(const EngineSession& session, const PackageModel& package) : session_(session) {
    std::set<std::wstring> names(std::begin(kScenarioProperties), std::end(kScenarioProperties));
    names.insert(L"CustomActionData");
    for (auto& named : package.actions) {
      if ((named.second.type & kActionKindMask) == kSetProperty) names.insert(named.second.source);
    }
    for (const std::wstring& name : names) properties_.emplace_back(name, session.Property(name));
    for (const std::wstring& feature : package.features) {
      features_.emplace_back(feature, session.FeatureAction(feature));
    }
  }
  ~SessionState() {
    for (auto& property : properties_) session_.SetProperty(property.first, property.second);
    for (auto& feature : features_) {
      if (feature.second != INSTALLSTATE_UNKNOWN)
        session_.SetFeatureState(feature.first, feature.second);
    }
  }
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

 private:
  const EngineSession& session_;
  std::vector<std::pair<std::wstring, std::wstring>> properties_;
  std::vector<std::pair<std::wstring, INSTALLSTATE>> features_;
};

void EnterScenario(const EngineSession& session, const PackageModel& package,
                   const Scenario& scenario) {
  for (const wchar_t* name : kScenarioProperties) session.SetProperty(name, L"");
  for (auto& property : scenario.properties) session.SetProperty(property.first, property.second);
  if (!scenario.removing) return;
  for (const std::wstring& feature : package.features) {
    session.SetFeatureState(feature, INSTALLSTATE_ABSENT);
  }
}

// The engine's verdict, unless the condition asks for feature or component actions (& and $)
// in a scenario where the user chooses them.
ConditionResult EvaluateIn(const EngineSession& session, const Scenario& scenario,
                   const std::wstring& condition, std::vector<std::wstring>& notEvaluated) {
  if (scenario.choosesFeatures && condition.find_first_of(L"&$") != std::wstring::npos) {
    notEvaluated.push_back(L"the condition " + condition + L" asks for the features a " +
                           scenario.name + L" chooses, which cannot be known from the package");
    return ConditionResult::kNotEvaluated;
  }
  ConditionResult verdict = session.Evaluate(condition);
  if (verdict == ConditionResult::kNotEvaluated) {
    notEvaluated.push_back(L"the engine could not evaluate the condition " + condition);
  }
  return verdict;
}

// What the replay has told of one property so far: the action that set it last, and the
// conditions of its setters that were not evaluated.
struct PropertyHistory {
  const CustomActionRow* setter = nullptr;
  std::vector<std::wstring> notEvaluated;
};

Observation Observe(const EngineSession& session, const Scenario& scenario,
                    const ManagedAction& action, const SequenceRow& row,
                    const std::map<std::wstring, PropertyHistory>& histories) {
  Observation seen;
  std::wstring property = (action.row.type & msidbCustomActionTypeInScript) ? action.row.name : L"CustomActionData";
  auto history = histories.find(property);
  if (history != histories.end()) seen.notEvaluated = history->second.notEvaluated;
  seen.runs = EvaluateIn(session, scenario, row.condition, seen.notEvaluated);
  seen.actionData = session.Property(property);
  if (history != histories.end() && history->second.setter != nullptr) {
    seen.setter = history->second.setter->name;
    seen.setterValue = history->second.setter->target;
  }
  return seen;
}

}  // namespace

std::vector<Scenario> AllScenarios() {
  return {
      {L"install", false, false, false, {}},
      {L"repair",
       true,
       false,
       false,
       {{L"Installed", L"1"},
        {L"REINSTALL", L"ALL"},
        {L"REINSTALLMODE", L"omus"},
        {L"Preselected", L"1"}}},
      {L"modify", true, false, true, {{L"Installed", L"1"}}},
      {L"uninstall",
       true,
       true,
       false,
       {{L"Installed", L"1"}, {L"REMOVE", L"ALL"}, {L"Preselected", L"1"}}},
      // The later version's product code is not known here; any code stands for it.
      {L"upgrade",
       true,
       true,
       false,
       {{L"Installed", L"1"},
        {L"REMOVE", L"ALL"},
        {L"Preselected", L"1"},
        {L"UPGRADINGPRODUCTCODE", L"{00000000-0000-0000-0000-000000000000}"}}},
  };
}

std::map<std::wstring, Observation> ReplayScenario(const EngineSession& session,
                                                   const PackageModel& package,
                                                   const Scenario& scenario) {
  SessionState restore(session, package);
  EnterScenario(session, package, scenario);
  std::map<std::wstring, const ManagedAction*> managed;
  for (const ManagedAction& action : package.managed) managed[action.row.name] = &action;
  std::map<std::wstring, Observation> observed;
  std::map<std::wstring, PropertyHistory> histories;
  // Exit actions (negative numbers) and those numbered 0 run before none of the others.
  std::vector<const SequenceRow*> late;
  for (const SequenceRow& row : package.sequence) {
    auto ours = managed.find(row.action);
    if (row.sequence <= 0) {
      if (ours != managed.end()) late.push_back(&row);
      continue;
    }
    if (ours != managed.end()) {
      observed[row.action] = Observe(session, scenario, *ours->second, row, histories);
      continue;
    }
    auto action = package.actions.find(row.action);
    if (action == package.actions.end()) continue;
    const CustomActionRow& setter = action->second;
    if ((setter.type & kActionKindMask) != kSetProperty || (setter.type & msidbCustomActionTypeInScript)) continue;
    PropertyHistory& history = histories[setter.source];
    if (!Runs(EvaluateIn(session, scenario, row.condition, history.notEvaluated))) continue;
    session.SetProperty(setter.source, session.Format(setter.target));
    history.setter = &setter;
  }
  for (const SequenceRow* row : late) {
    observed[row->action] = Observe(session, scenario, *managed[row->action], *row, histories);
  }
  return observed;
}
