#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "core/answer_records.h"
#include "core/child_process.h"
#include "platform/handles.h"
#include "package/package_model.h"
#include "package/scenarios.h"

// The scenarios after the first install are walked side by side, each by a disposable child with
// a session of its own; what the first install left is handed to those that find the product
// installed in a file of the tool's private folder.
constexpr wchar_t kScenarioRequest[] = L"scenario";

// What the first install leaves, handed to the children of the other scenarios, which start
// before it is known: a file of the private folder, and an event their handles inherit, set once
// the file is written. The file goes with this.
class InstalledHandover {
 public:
  explicit InstalledHandover(const std::wstring& folder);
  ~InstalledHandover();
  InstalledHandover(const InstalledHandover&) = delete;
  InstalledHandover& operator=(const InstalledHandover&) = delete;

  // False without a private folder, or when the file or the event cannot be made.
  bool IsMade() const { return !file_.empty() && static_cast<bool>(ready_); }
  // Writes the package's model the children walk by, read once here, into a file of its own;
  // false when it cannot.
  bool HandModel(const PackageModel& package);
  // Writes the state into the file, then sets the event; false when it cannot.
  bool Hand(const InstalledState& installed) const;
  // The children's arguments: the model's file, the state's file, and the event's handle as
  // they inherit it.
  std::vector<std::wstring> Arguments() const;
  // The event, the one handle of this process the children inherit.
  HANDLE Event() const { return ready_.Get(); }

 private:
  std::wstring folder_;
  std::wstring file_;
  std::wstring model_;
  UniqueHandle ready_;
};

// The calls that walk the scenarios after the first of the package at `path`, each handed its
// scenario and the model.
std::vector<ChildCall> ScenarioCalls(const std::wstring& path,
                                     const std::vector<Scenario>& scenarios,
                                     const InstalledHandover& handover,
                                     const std::set<std::wstring>& avoided, DWORD timeLimit);

// The runs the calls' answers give. A child that did not answer ends this process as it ended
// (EndAsChild), so that the parent sees where the engine stopped.
std::vector<ScenarioRun> ScenarioRuns(const std::vector<ChildAnswer>& answers, DWORD timeLimit);

// The child's side: PATH MODEL-FILE INSTALLED-FILE READY-EVENT SCENARIO... [AVOIDED...]. A
// scenario that finds the product installed waits for the event before its walk. Its answer is read by
// ReadScenarioRun (core/child_requests.h).
Answer AnswerScenarioWalk(const std::vector<std::wstring>& arguments);
