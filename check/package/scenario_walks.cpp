#include "package/scenario_walks.h"

#include <cwchar>

#include "core/child_process.h"
#include "core/child_requests.h"
#include "core/fault.h"
#include "core/private_folder.h"
#include "platform/handles.h"

namespace {

std::wstring Flag(bool value) { return value ? L"1" : L"0"; }

void AddObservation(Answer& answer, const std::wstring& name, const Observation& seen) {
  std::vector<std::wstring> fields{L"observed",
                                   name,
                                   seen.row.action,
                                   std::to_wstring(seen.row.sequence),
                                   seen.row.condition,
                                   std::to_wstring(static_cast<int>(seen.runs)),
                                   seen.actionData,
                                   seen.setter,
                                   seen.setterValue,
                                   Flag(seen.dataUnknown)};
  fields.insert(fields.end(), seen.notEvaluated.begin(), seen.notEvaluated.end());
  answer.Add(fields);
}

// The local components and features, as a run and the handover both give them.
void AddStates(Answer& answer, const std::set<std::wstring>& components,
               const std::set<std::wstring>& features) {
  for (const std::wstring& component : components) answer.Add({L"component", component});
  for (const std::wstring& feature : features) answer.Add({L"feature", feature});
}

void AddFolders(Answer& answer, const FolderModel& folders) {
  for (const PackageFolder& made : folders.made) {
    answer.Add({L"made", made.path, Flag(made.presentBefore), std::to_wstring(made.createdAt),
                made.createdBy, std::to_wstring(made.removedAt), made.removedBy});
  }
  for (const std::wstring& path : folders.declared) answer.Add({L"declared", path});
  for (const std::wstring& path : folders.machineFolders) answer.Add({L"machine", path});
  for (const std::wstring& path : folders.files) answer.Add({L"file", path});
  for (auto& file : folders.fileFolders) answer.Add({L"fileFolder", file.first, file.second});
  for (auto& writable : folders.userWritable)
    answer.Add({L"userWritable", writable.first, writable.second});
  for (const std::wstring& path : folders.adminFolders) answer.Add({L"admin", path});
}

// One record of a run; others are not the run's.
void ReadRecord(const Record& record, ScenarioRun& run) {
  const std::wstring& kind = record[0];
  FolderModel& folders = run.folders;
  if (kind == L"observed" && record.size() >= 10) {
    Observation& seen = run.observed[record[1]];
    seen.row = {record[2], _wtoi(record[3].c_str()), record[4]};
    seen.runs = static_cast<ConditionResult>(_wtoi(record[5].c_str()));
    seen.actionData = record[6];
    seen.setter = record[7];
    seen.setterValue = record[8];
    seen.dataUnknown = record[9] == L"1";
    seen.notEvaluated.assign(record.begin() + 10, record.end());
  } else if (kind == L"unreadable" && record.size() == 3) {
    throw UnreadableTable{record[1], static_cast<UINT>(_wtoi(record[2].c_str()))};
  } else if (kind == L"failed" && record.size() == 3) {
    run.failed.emplace_back(record[1], static_cast<UINT>(_wtoi(record[2].c_str())));
  } else if (kind == L"component" && record.size() == 2) {
    run.localComponents.insert(record[1]);
  } else if (kind == L"feature" && record.size() == 2) {
    run.localFeatures.insert(record[1]);
  } else if (kind == L"made" && record.size() == 7) {
    folders.made.push_back({record[1], record[2] == L"1", _wtoi(record[3].c_str()), record[4],
                            _wtoi(record[5].c_str()), record[6]});
  } else if (kind == L"declared" && record.size() == 2) {
    folders.declared.push_back(record[1]);
  } else if (kind == L"machine" && record.size() == 2) {
    folders.machineFolders.insert(record[1]);
  } else if (kind == L"file" && record.size() == 2) {
    folders.files.insert(record[1]);
  } else if (kind == L"fileFolder" && record.size() == 3) {
    folders.fileFolders[record[1]] = record[2];
  } else if (kind == L"userWritable" && record.size() == 3) {
    folders.userWritable.emplace_back(record[1], record[2]);
  } else if (kind == L"admin" && record.size() == 2) {
    folders.adminFolders.insert(record[1]);
  }
}

// The file the handover wrote, whole: false when it cannot be read or is not complete.
bool ReadInstalled(const std::wstring& path, InstalledState& installed) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr));
  LARGE_INTEGER size = {};
  if (!file || !GetFileSizeEx(file.Get(), &size) || size.QuadPart % sizeof(wchar_t) != 0 ||
      size.QuadPart > MAXDWORD) {
    return false;
  }
  std::wstring text(static_cast<size_t>(size.QuadPart) / sizeof(wchar_t), L'\0');
  DWORD read = 0;
  if (!ReadFile(file.Get(), text.data(), static_cast<DWORD>(size.QuadPart), &read, nullptr) ||
      read != size.QuadPart) {
    return false;
  }
  std::vector<Record> records;
  if (!ReadAnswer(text, records)) return false;
  ScenarioRun states = ReadScenarioRun(records);
  installed = {states.localComponents, states.localFeatures};
  return true;
}

}  // namespace

Answer WriteScenarioRun(const std::function<ScenarioRun()>& walk) {
  Answer answer;
  ScenarioRun run;
  try {
    run = walk();
  } catch (const UnreadableTable& table) {
    answer.Add({L"unreadable", table.table, std::to_wstring(table.status)});
    return answer;
  }
  for (auto& seen : run.observed) AddObservation(answer, seen.first, seen.second);
  for (auto& failed : run.failed) answer.Add({L"failed", failed.first, std::to_wstring(failed.second)});
  AddStates(answer, run.localComponents, run.localFeatures);
  AddFolders(answer, run.folders);
  return answer;
}

ScenarioRun ReadScenarioRun(const std::vector<Record>& records) {
  ScenarioRun run;
  for (const Record& record : records) ReadRecord(record, run);
  return run;
}

InstalledHandover::InstalledHandover(const std::wstring& folder)
    : file_(NewPrivateFile(folder, [](HANDLE) { return true; })) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  if (!file_.empty()) ready_ = UniqueHandle(CreateEventW(&inherited, TRUE, FALSE, nullptr));
}

InstalledHandover::~InstalledHandover() {
  if (!file_.empty()) DeleteFileW(file_.c_str());
}

bool InstalledHandover::Hand(const InstalledState& installed) const {
  Answer answer;
  AddStates(answer, installed.components, installed.features);
  const std::wstring text = answer.Closed();
  UniqueFile file(
      CreateFileW(file_.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr));
  bool written =
      file && WriteAll(file.Get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
  file.Reset();
  return written && SetEvent(ready_.Get());
}

std::vector<std::wstring> InstalledHandover::Arguments() const {
  return {file_, std::to_wstring(reinterpret_cast<uintptr_t>(ready_.Get()))};
}

std::vector<ChildCall> ScenarioCalls(const std::wstring& path, size_t count,
                                     const InstalledHandover& handover,
                                     const std::set<std::wstring>& avoided, DWORD timeLimit) {
  std::vector<ChildCall> calls;
  for (size_t at = 1; at < count; ++at) {
    std::vector<std::wstring> arguments{path};
    for (const std::wstring& argument : handover.Arguments()) arguments.push_back(argument);
    arguments.push_back(std::to_wstring(at));
    arguments.insert(arguments.end(), avoided.begin(), avoided.end());
    calls.push_back({kScenarioRequest, arguments, L"", timeLimit, {handover.Event()}});
  }
  return calls;
}

std::vector<ScenarioRun> ScenarioRuns(const std::vector<ChildAnswer>& answers, DWORD timeLimit) {
  std::vector<ScenarioRun> runs;
  for (const ChildAnswer& answer : answers) {
    if (answer.outcome != ChildAnswer::kAnswered) EndAsChild(answer, timeLimit);
    runs.push_back(ReadScenarioRun(answer.records));
  }
  return runs;
}

Answer AnswerScenarioWalk(const std::vector<std::wstring>& arguments) {
  if (arguments.size() < 4) return Answer();
  HANDLE ready = reinterpret_cast<HANDLE>(
      static_cast<uintptr_t>(std::wcstoull(arguments[2].c_str(), nullptr, 10)));
  std::set<std::wstring> avoided(arguments.begin() + 4, arguments.end());
  EngineSession session(arguments[0]);
  if (!session.IsOpen()) {
    ScenarioRun unopened;
    unopened.failed.emplace_back(L"the open of the package", session.OpenStatus());
    return WriteScenarioRun([&] { return unopened; });
  }
  return WriteScenarioRun([&] {
    PackageModel package = ReadPackage(session);
    std::vector<Scenario> scenarios = ScenariosOf(package);
    size_t index = static_cast<size_t>(_wtoi(arguments[3].c_str()));
    if (index == 0 || index >= scenarios.size()) {
      EndWithToolFault(L"no scenario " + arguments[3] + L" in the package");
    }
    const Scenario& scenario = scenarios[index];
    InstalledState installed;
    bool known = !scenario.installedBefore;
    InstalledLookup lookup = [&]() -> const InstalledState& {
      if (known) return installed;
      TellParent(L"waiting for the first install's walk");
      if (WaitForSingleObject(ready, INFINITE) != WAIT_OBJECT_0 ||
          !ReadInstalled(arguments[1], installed)) {
        // The tool's own file: the check cannot go on.
        EndWithToolFault(L"the first install's state could not be read from the tool's private "
                         L"folder");
      }
      known = true;
      return installed;
    };
    return WalkScenario(session, package, scenario, lookup, avoided);
  });
}
