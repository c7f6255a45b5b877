/*
 * Carries a scenario's walk between two processes as flat records of text. The parent writes the
 * package model to a private file, builds a call for each scenario after the first, and later
 * turns the children's answers back into runs. A child rebuilds its scenario from the arguments
 * and the model from the file, walks it in a session of its own, and waits on an event if it needs
 * the state the first install leaves. The model has to be handed over before the calls are built,
 * because they carry its file's path. Writers and readers agree by field position and count, so
 * both sides of a record change together.
 */
#include "package/scenario_walks.h"

#include <cwchar>

#include "core/basics.h"
#include "core/child_process.h"
#include "core/child_requests.h"
#include "core/exit_status.h"
#include "core/fault.h"
#include "core/private_folder.h"
#include "platform/handles.h"

namespace {

// The readers compare with "1", so any other text reads back as false.
std::wstring Flag(bool value) { return value ? L"1" : L"0"; }

// The ten fixed fields come in the order ReadRecord indexes them: the kind at 0, the name at 1, up
// to the dataUnknown flag at 9.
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
  // A list of varying length can only stand at the end: with two entries the record has 12 fields,
  // and the reader takes 10 and 11 as the list.
  fields.insert(fields.end(), seen.notEvaluated.begin(), seen.notEvaluated.end());
  answer.Add(fields);
}

// The local components and features, as a run and the handover both give them.
void AddStates(Answer& answer, const std::set<std::wstring>& components,
               const std::set<std::wstring>& features) {
  // A run's component record has two fields, the model's has three. The two are read by different
  // functions, so the shared kind does not mix them up.
  for (const std::wstring& component : components) answer.Add({L"component", component});
  for (const std::wstring& feature : features) answer.Add({L"feature", feature});
}

void AddFolders(Answer& answer, const FolderModel& folders) {
  for (const PackageFolder& made : folders.made) {
    // Seven fields with the kind, the exact number ReadRecord asks for; a field added here alone
    // would make it skip the record.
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
  for (const std::wstring& path : folders.installRoots) answer.Add({L"installRoot", path});
}

// `kind` names the sequence the rows belong to, and the reader appends them to that list in the
// order written here.
void AddRows(Answer& answer, const wchar_t* kind, const std::vector<SequenceRow>& rows) {
  for (const SequenceRow& row : rows)
    answer.Add({kind, row.action, std::to_wstring(row.sequence), row.condition});
}

// `more` follows the five common fields: none for an "action" record, which stays at 5, and five
// for a "managed" one, which makes 10. ReadModelRecord checks for exactly these sizes.
void AddAction(Answer& answer, const wchar_t* kind, const CustomActionRow& row, Record more) {
  Record record{kind, row.name, std::to_wstring(row.type), row.source, row.target};
  record.insert(record.end(), more.begin(), more.end());
  answer.Add(record);
}

// For lists: order and duplicates survive the trip, since the reader appends.
void AddNames(Answer& answer, const wchar_t* kind, const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names) answer.Add({kind, name});
}

void AddNames(Answer& answer, const wchar_t* kind, const std::set<std::wstring>& names) {
  for (const std::wstring& name : names) answer.Add({kind, name});
}

void AddPairs(Answer& answer, const wchar_t* kind,
              const std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
  for (auto& pair : pairs) answer.Add({kind, pair.first, pair.second});
}

// The caller has checked that the record has at least five fields. A type that is not a number
// becomes 0.
CustomActionRow ActionOf(const Record& record) {
  return {record[1], _wtoi(record[2].c_str()), record[3], record[4]};
}

// One record of the model; others are not the model's.
void ReadModelRecord(const Record& record, PackageModel& package) {
  // The kind is read before any size check, so a record must have at least one field.
  const std::wstring& kind = record[0];
  size_t size = record.size();
  // The exact size guards the indexing in each branch. A known kind with another number of fields
  // is skipped without a word, just like an unknown kind.
  if (kind == L"action" && size == 5) {
    package.actions[record[1]] = ActionOf(record);
  } else if (kind == L"managed" && size == 10) {
    package.managed.push_back({ActionOf(record), record[5] == L"1", record[6] == L"1",
                               record[7] == L"1", record[8] == L"1",
                               static_cast<WORD>(_wtoi(record[9].c_str()))});
  } else if ((kind == L"sequence" || kind == L"adminSequence" || kind == L"uiSequence") &&
             size == 4) {
    (kind == L"sequence"        ? package.sequence
     : kind == L"adminSequence" ? package.adminSequence
                                : package.uiSequence)
        .push_back({record[1], _wtoi(record[2].c_str()), record[3]});
  } else if (kind == L"feature" && size == 2) {
    package.features.push_back(record[1]);
  } else if (kind == L"optionalFeature" && size == 2) {
    package.optionalFeatures.push_back(record[1]);
  } else if (kind == L"component" && size == 3) {
    package.components.push_back({record[1], record[2]});
  } else if (kind == L"featureComponent" && size == 3) {
    package.featureComponents.emplace_back(record[1], record[2]);
  } else if (kind == L"file" && size == 7) {
    package.files.push_back({record[1], record[2], record[3], record[4], _wtoi(record[5].c_str()),
                             _wtoi(record[6].c_str())});
  } else if (kind == L"createFolder" && size == 3) {
    package.createFolders.emplace_back(record[1], record[2]);
  } else if (kind == L"cacheAssembly" && size == 2) {
    package.cacheAssemblies.insert(record[1]);
  } else if (kind == L"directory" && size == 2) {
    package.directories.push_back(record[1]);
  } else if (kind == L"searched" && size == 2) {
    package.searched.insert(record[1]);
  } else if (kind == L"upgradeFound" && size == 2) {
    package.upgradeFound.push_back(record[1]);
  } else if (kind == L"authored" && size == 2) {
    package.authored.insert(record[1]);
  }
}

// One record of a run; others are not the run's.
void ReadRecord(const Record& record, ScenarioRun& run) {
  const std::wstring& kind = record[0];
  FolderModel& folders = run.folders;
  if (kind == L"observed" && record.size() >= 10) {
    // Keyed by name, so a second record of the same name overwrites the first one's fields.
    Observation& seen = run.observed[record[1]];
    seen.row = {record[2], _wtoi(record[3].c_str()), record[4]};
    // The condition's result travels as the enumerator's number, so parent and child must agree on
    // the values of ConditionResult.
    seen.runs = static_cast<ConditionResult>(_wtoi(record[5].c_str()));
    seen.actionData = record[6];
    seen.setter = record[7];
    seen.setterValue = record[8];
    seen.dataUnknown = record[9] == L"1";
    seen.notEvaluated.assign(record.begin() + 10, record.end());
  } else if (kind == L"unreadable" && record.size() == 3) {
    // Raises again in the parent what WriteScenarioRun caught in the child. PackageWalk::Run
    // catches it there and gives the damaged table as the verdict's error, in place of what it had
    // gathered.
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
  } else if (kind == L"installRoot" && record.size() == 2) {
    folders.installRoots.insert(record[1]);
  }
}

// The records of a file the parent handed over, whole: false when it cannot be read or is not
// complete.
bool ReadHanded(const std::wstring& path, std::vector<Record>& records) {
  // Shared for reading, because several children may read the same model at once. The open fails
  // while another handle has the file open for writing.
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr));
  LARGE_INTEGER size = {};
  // The size must be a whole number of characters and fit the DWORD that ReadFile takes: 10 bytes
  // make 5 characters, 7 bytes are refused.
  if (!file || !GetFileSizeEx(file.Get(), &size) || size.QuadPart % sizeof(wchar_t) != 0 ||
      size.QuadPart > MAXDWORD) {
    return false;
  }
  std::wstring text(static_cast<size_t>(size.QuadPart) / sizeof(wchar_t), L'\0');
  DWORD read = 0;
  // A read that ends short is a failure too; otherwise the tail of `text` would stay zeros and be
  // parsed as content.
  if (!ReadFile(file.Get(), text.data(), static_cast<DWORD>(size.QuadPart), &read, nullptr) ||
      read != size.QuadPart) {
    return false;
  }
  return ReadAnswer(text, records);
}

// A file the parent handed over: the check cannot go on without it.
std::vector<Record> Handed(const std::wstring& path, const std::wstring& what) {
  std::vector<Record> records;
  // The records are used as they are after this, so the process has to end here on failure: an
  // incomplete model would be judged as if it were the package's.
  if (!ReadHanded(path, records)) {
    EndWithToolFault(what + L" could not be read from the tool's private folder");
  }
  return records;
}

// The scenario as the arguments give it, from `at`: NAME INSTALLED-BEFORE REMOVING
// ADMINISTRATIVE REMOVED-FEATURE COUNT, then COUNT property names and values.
Scenario ScenarioOf(const std::vector<std::wstring>& arguments, size_t& at) {
  // Needs six strings from `at`, which AnswerScenarioWalk's check of the argument count ensures.
  // The values fill Scenario's members in their declared order.
  Scenario scenario{arguments[at], arguments[at + 1] == L"1", arguments[at + 2] == L"1",
                    arguments[at + 3] == L"1", arguments[at + 4], {}};
  size_t count = static_cast<size_t>(_wtoi(arguments[at + 5].c_str()));
  at += 6;
  // Leaves `at` on the first string after the properties, where the avoided actions start: from
  // 10, two properties move it to 14. The second test stops at the end of the list if the count
  // promises more than was given.
  for (size_t property = 0; property < count && at + 1 < arguments.size(); ++property, at += 2)
    scenario.properties.emplace_back(arguments[at], arguments[at + 1]);
  return scenario;
}

// The inverse of ScenarioOf. The count goes before the properties because the avoided actions
// follow them with no mark between: two properties give 6 + 4 = 10 strings.
std::vector<std::wstring> ScenarioArguments(const Scenario& scenario) {
  std::vector<std::wstring> arguments{scenario.name, Flag(scenario.installedBefore),
                                      Flag(scenario.removing), Flag(scenario.administrative),
                                      scenario.removedFeature,
                                      std::to_wstring(scenario.properties.size())};
  for (auto& property : scenario.properties) {
    arguments.push_back(property.first);
    arguments.push_back(property.second);
  }
  return arguments;
}

}  // namespace

Answer WritePackageModel(const PackageModel& package) {
  Answer answer;
  // The map's key is not written; the reader files the action under its row's own name.
  for (auto& action : package.actions) AddAction(answer, L"action", action.second, {});
  for (const ManagedAction& managed : package.managed) {
    AddAction(answer, L"managed", managed.row,
              {Flag(managed.fromFile), Flag(managed.binaryIsOurs), Flag(managed.binaryTooLarge),
               Flag(managed.entryExported), std::to_wstring(managed.machine)});
  }
  AddRows(answer, L"sequence", package.sequence);
  AddRows(answer, L"adminSequence", package.adminSequence);
  AddRows(answer, L"uiSequence", package.uiSequence);
  AddNames(answer, L"feature", package.features);
  AddNames(answer, L"optionalFeature", package.optionalFeatures);
  for (const ComponentRow& component : package.components)
    answer.Add({L"component", component.name, component.directory});
  AddPairs(answer, L"featureComponent", package.featureComponents);
  for (const FileRow& file : package.files) {
    answer.Add({L"file", file.key, file.component, file.name, file.shortName,
                std::to_wstring(file.attributes), std::to_wstring(file.sequence)});
  }
  AddPairs(answer, L"createFolder", package.createFolders);
  AddNames(answer, L"cacheAssembly", package.cacheAssemblies);
  AddNames(answer, L"directory", package.directories);
  AddNames(answer, L"searched", package.searched);
  AddNames(answer, L"upgradeFound", package.upgradeFound);
  AddNames(answer, L"authored", package.authored);
  return answer;
}

// Starts from an empty model and adds to it, so a table without rows needs no record and comes
// back empty.
PackageModel ReadPackageModel(const std::vector<Record>& records) {
  PackageModel package;
  for (const Record& record : records) ReadModelRecord(record, package);
  return package;
}

// Takes the walk as a function so that it runs inside the try below. Other exceptions than
// UnreadableTable pass through to the caller.
Answer WriteScenarioRun(const std::function<ScenarioRun()>& walk) {
  Answer answer;
  ScenarioRun run;
  try {
    run = walk();
  } catch (const UnreadableTable& table) {
    // This record is the whole answer: nothing of the run is written beside it, as the reader
    // throws when it meets it.
    answer.Add({L"unreadable", table.table, std::to_wstring(table.status)});
    return answer;
  }
  for (auto& seen : run.observed) AddObservation(answer, seen.first, seen.second);
  for (auto& failed : run.failed) answer.Add({L"failed", failed.first, std::to_wstring(failed.second)});
  AddStates(answer, run.localComponents, run.localFeatures);
  AddFolders(answer, run.folders);
  return answer;
}

// Also reads the first install's state, whose file holds component and feature records alone; the
// rest of the run then stays empty.
ScenarioRun ReadScenarioRun(const std::vector<Record>& records) {
  ScenarioRun run;
  for (const Record& record : records) ReadRecord(record, run);
  return run;
}

// The file is made with nothing in it, so that its path can go into the children's arguments
// before the state is known; Hand fills it later.
InstalledHandover::InstalledHandover(const std::wstring& folder)
    : folder_(folder), file_(NewPrivateFile(folder, [](HANDLE) { return true; })) {
  // The handle is inheritable since the children get it as a number. The event is manual-reset and
  // starts unset: one SetEvent releases every child waiting on it, and one that comes to wait
  // later passes straight through.
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  if (!file_.empty()) ready_ = UniqueHandle(CreateEventW(&inherited, TRUE, FALSE, nullptr));
}

InstalledHandover::~InstalledHandover() {
  if (!file_.empty()) DeleteFileW(file_.c_str());
  if (!model_.empty()) DeleteFileW(model_.c_str());
}

// Must succeed before Arguments is called, which copies the path as it stands. False means that no
// file was made, and PackageWalk then walks the other scenarios itself, one after another.
bool InstalledHandover::HandModel(const PackageModel& package) {
  const std::wstring text = WritePackageModel(package).Closed();
  model_ = NewPrivateFile(folder_, [&](HANDLE file) {
    // WriteAll is given bytes, not characters: 100 characters are 200 bytes.
    return WriteAll(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
  });
  return !model_.empty();
}

bool InstalledHandover::Hand(const InstalledState& installed) const {
  Answer answer;
  AddStates(answer, installed.components, installed.features);
  const std::wstring text = answer.Closed();
  // TRUNCATE_EXISTING fails if the constructor's file is gone rather than making a new one, and
  // the zero share mode keeps others from opening it half written.
  UniqueFile file(
      CreateFileW(file_.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr));
  bool written =
      file && WriteAll(file.Get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
  // Closed before the event is set: a child released earlier could find the file still held
  // without sharing, and its open would fail.
  file.Reset();
  // The event stays unset when the write failed, so no child is released to read a partial state;
  // PackageWalk ends the check on false.
  return written && SetEvent(ready_.Get());
}

// These become arguments 1 to 3 of the child, after the package's path. The event goes as a
// decimal number, which is valid in the child because an inherited handle keeps its value.
std::vector<std::wstring> InstalledHandover::Arguments() const {
  return {model_, file_, std::to_wstring(reinterpret_cast<uintptr_t>(ready_.Get()))};
}

std::vector<ChildCall> ScenarioCalls(const std::wstring& path,
                                     const std::vector<Scenario>& scenarios,
                                     const InstalledHandover& handover,
                                     const std::set<std::wstring>& avoided, DWORD timeLimit) {
  std::vector<ChildCall> calls;
  // Starts at 1 because PackageWalk walks the first scenario in its own session.
  for (size_t at = 1; at < scenarios.size(); ++at) {
    std::vector<std::wstring> arguments{path};
    for (const std::wstring& argument : handover.Arguments()) arguments.push_back(argument);
    for (const std::wstring& argument : ScenarioArguments(scenarios[at]))
      arguments.push_back(argument);
    arguments.insert(arguments.end(), avoided.begin(), avoided.end());
    // The event is passed with the call as well as in the arguments: its number means something
    // only in a child that holds the handle.
    calls.push_back({kScenarioRequest, arguments, L"", timeLimit, {handover.Event()}});
  }
  return calls;
}

// Keeps the order of the answers. PackageWalk appends these runs after the first install's, so
// each must stand at its scenario's index. No answers give no runs.
std::vector<ScenarioRun> ScenarioRuns(const std::vector<ChildAnswer>& answers, DWORD timeLimit) {
  std::vector<ScenarioRun> runs;
  for (const ChildAnswer& answer : answers) {
    // A child without an answer ends the check here, as leaving its run out would shift the later
    // runs onto the wrong scenarios.
    if (answer.outcome != ChildAnswer::kAnswered) EndAsChild(answer, timeLimit);
    runs.push_back(ReadScenarioRun(answer.records));
  }
  return runs;
}

Answer AnswerScenarioWalk(const std::vector<std::wstring>& arguments) {
  // Ten is the least a call holds: the path, three strings of the handover and the scenario's six
  // fixed ones. Properties and avoided actions come on top.
  if (arguments.size() < 10) return Answer();
  const std::wstring& installedFile = arguments[2];
  HANDLE ready = reinterpret_cast<HANDLE>(
      static_cast<uintptr_t>(std::wcstoull(arguments[3].c_str(), nullptr, 10)));
  size_t at = 4;
  Scenario scenario = ScenarioOf(arguments, at);
  std::set<std::wstring> avoided(arguments.begin() + static_cast<std::ptrdiff_t>(at),
                                 arguments.end());
  EngineSession session(arguments[0], TellParent);
  // The model is the one the parent read before its walk ran anything, so the children judge by
  // the same tables without reading them again.
  PackageModel package =
      ReadPackageModel(Handed(arguments[1], L"the package's tables as the walk read them"));
  InstalledState installed;
  // A scenario that does not find the product installed gets the empty state at once and does not
  // wait.
  bool known = !scenario.installedBefore;
  // Called by the walk when it needs the state, so the work before that runs beside the first
  // install. The result is kept, and a second call neither waits nor reads again.
  InstalledLookup lookup = [&]() -> const InstalledState& {
    if (known) return installed;
    TellParent(L"waiting for the first install's walk");
    // No limit of its own: the time limit given with the call in ScenarioCalls bounds the wait.
    if (WaitForSingleObject(ready, INFINITE) != WAIT_OBJECT_0) {
      EndWithToolFault(L"the first install's walk did not say it was done");
    }
    // Read only after the event, since until then the file is empty or being written.
    ScenarioRun states = ReadScenarioRun(Handed(installedFile, L"the first install's state"));
    installed = {states.localComponents, states.localFeatures};
    known = true;
    return installed;
  };
  // `lookup` refers to locals of this function, which is sound because the walk runs to its end
  // inside this call.
  return WriteScenarioRun([&] { return WalkScenario(session, package, scenario, lookup, avoided); });
}
