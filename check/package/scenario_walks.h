#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "core/answer_records.h"
#include "core/child_process.h"
#include "package/package_model.h"
#include "package/scenarios.h"

// The scenarios that find the product installed are walked side by side, each by a disposable
// child with a session of its own; what the first install left is handed to them in a file of
// the tool's private folder.
constexpr wchar_t kScenarioRequest[] = L"scenario";

// What the first install left, in a new file of the private folder `folder` for the children;
// empty when it cannot be written.
std::wstring WriteInstalled(const InstalledState& installed, const std::wstring& folder);

// The calls that walk scenarios 1 to count - 1 of the package at `path`, each given what
// `installedFile` holds.
std::vector<ChildCall> ScenarioCalls(const std::wstring& path, size_t count,
                                     const std::wstring& installedFile,
                                     const std::set<std::wstring>& avoided, DWORD timeLimit);

// The runs the calls' `count` answers give. A child that did not answer ends this process as it
// ended (EndAsChild), so that the parent sees where the engine stopped.
std::vector<ScenarioRun> ScenarioRuns(const ChildAnswer* answers, size_t count, DWORD timeLimit);

// The child's side: PATH INSTALLED-FILE INDEX [AVOIDED...].
std::wstring AnswerScenarioWalk(const std::vector<std::wstring>& arguments);

// A scenario's walk as an answer's records, and back.
void AddRun(Answer& answer, const ScenarioRun& run);
ScenarioRun ReadRun(const std::vector<std::vector<std::wstring>>& records);
