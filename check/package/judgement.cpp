#include "package/judgement.h"

#include <algorithm>
#include <climits>
#include <cwctype>
#include <map>
#include <set>

#include "actiondata/extraction.h"
#include "core/basics.h"
#include "core/path_form.h"
#include "core/path_length.h"
#include "core/pe_image.h"
#include "core/rules.h"
#include "core/text_bridge.h"

namespace {

std::wstring Number(int value) { return std::to_wstring(value); }

std::wstring PhaseOf(const ManagedAction& action) {
  if (!IsInScript(action.row.type)) return L"immediate";
  if (action.row.type & msidbCustomActionTypeRollback) return L"rollback";
  if (action.row.type & msidbCustomActionTypeCommit) return L"commit";
  return L"deferred";
}

// The word of the action data's /action= option, in lower case; empty without one.
std::wstring ActionWord(const std::wstring& data) {
  const std::wstring option = L"/action=";
  std::wstring lower = AsciiLowered(data);
  size_t at = lower.find(option);
  if (at == std::wstring::npos) return L"";
  at += option.size();
  size_t end = lower.find_first_of(L" \"", at);
  return lower.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
}

// The script bit the managed installer's phase needs: install and uninstall run deferred,
// rollback and commit in their own scripts; -1 for a word that names no phase.
constexpr int kScriptBits = msidbCustomActionTypeRollback | msidbCustomActionTypeCommit;
int ScriptBitFor(const std::wstring& word) {
  if (word == L"install" || word == L"uninstall") return 0;
  if (word == L"rollback") return msidbCustomActionTypeRollback;
  if (word == L"commit") return msidbCustomActionTypeCommit;
  return -1;
}

std::wstring ExecuteFor(int scriptBit) {
  if (scriptBit == msidbCustomActionTypeRollback) return L"rollback";
  if (scriptBit == msidbCustomActionTypeCommit) return L"commit";
  return L"deferred";
}

// The /action= word of the value a property-setting action gives the action, as authored.
std::wstring AuthoredWord(const PackageModel& package, const ManagedAction& action) {
  for (auto& row : package.actions) {
    if ((row.second.type & kActionKindMask) != kSetProperty ||
        row.second.source != action.row.name)
      continue;
    std::wstring word = ActionWord(row.second.target);
    if (ScriptBitFor(word) >= 0) return word;
  }
  return L"";
}

bool IsElevated(const PackageModel& package, const ManagedAction& action) {
  return package.perMachine && IsInScript(action.row.type) &&
         (action.row.type & msidbCustomActionTypeNoImpersonate);
}

bool IsThreeNumbers(const std::wstring& version) {
  int parts = 0;
  size_t at = 0;
  while (true) {
    size_t end = at;
    while (end < version.size() && std::iswdigit(version[end])) ++end;
    if (end == at) return false;
    ++parts;
    if (end == version.size()) return parts == 3;
    if (version[end] != L'.') return false;
    at = end + 1;
  }
}

// A character that no Windows file name holds: after the drive's colon, that is.
bool HasInvalidCharacter(const std::wstring& path) {
  size_t start = StartsWith(path, L"\\\\?\\") ? 4 : 0;  // the long-path prefix
  for (size_t at = start; at < path.size(); ++at) {
    wchar_t unit = path[at];
    if (unit < 0x20 || std::wstring(L"<>\"|?*").find(unit) != std::wstring::npos) return true;
    if (unit == L':' && at != start + 1) return true;
  }
  return false;
}

std::wstring ParentOf(const std::wstring& folded) {
  size_t slash = folded.find_last_of(L'\\');
  return slash == std::wstring::npos ? L"" : folded.substr(0, slash + 1);
}

// Where in the sequence the action meets the files: a commit action at the script's end, every
// other at its own place. Windows runs the rollback script from its last action back, so a
// rollback action finds the files as they were when it was scheduled.
int MomentOf(const ManagedAction& action, int sequence) {
  return PhaseOf(action) == L"commit" ? INT_MAX : sequence;
}

struct FolderAnswer {
  bool known = true;
  bool exists = true;
  std::wstring how;  // how the folder comes to be there, or not
};

std::wstring ActionAt(const std::wstring& name, int sequence) {
  return name + L" (" + Number(sequence) + L")";
}

FolderAnswer FolderAt(const FolderModel& folders, int moment, const std::wstring& folder) {
  FolderAnswer answer;
  if (folders.machineFolders.count(folder)) {
    answer.how = L"a folder of the machine";
    return answer;
  }
  for (auto& writable : folders.userWritable) {
    if (writable.second == folder) {
      answer.how = writable.first;
      return answer;
    }
  }
  const PackageFolder* created = nullptr;
  const PackageFolder* stays = nullptr;
  const PackageFolder* removed = nullptr;
  for (const PackageFolder& made : folders.made) {
    if (!StartsWith(made.path, folder)) continue;
    if (made.presentBefore && made.removedAt == 0) stays = &made;
    if (made.presentBefore && made.removedAt > 0 &&
        (removed == nullptr || made.removedAt > removed->removedAt))
      removed = &made;
    if (made.createdAt > 0 && (created == nullptr || made.createdAt < created->createdAt))
      created = &made;
  }
  if (stays != nullptr) {
    answer.how = L"installed";
    return answer;
  }
  if (removed != nullptr && (created == nullptr || moment < removed->removedAt)) {
    std::wstring remover = ActionAt(removed->removedBy, removed->removedAt);
    answer.exists = moment < removed->removedAt;
    answer.how = answer.exists ? L"installed, until " + remover : L"already removed by " + remover;
    return answer;
  }
  if (created != nullptr) {
    std::wstring creator = ActionAt(created->createdBy, created->createdAt);
    answer.exists = moment > created->createdAt;
    answer.how = answer.exists ? L"made by " + creator : L"not made yet: " + creator + L" makes it";
    return answer;
  }
  for (const std::wstring& declared : folders.declared) {
    if (StartsWith(folder, declared)) {
      answer.exists = false;
      answer.how = L"the package never makes it";
      return answer;
    }
  }
  for (const std::wstring& root : folders.installRoots) {
    if (StartsWith(folder, root)) {
      answer.exists = false;
      answer.how = L"the package never makes it, and in " + Quoted(root) +
                   L" only installs make folders";
      return answer;
    }
  }
  answer.known = false;
  answer.how = L"cannot be known from the package";
  return answer;
}

bool IsDeclared(const FolderModel& folders, const std::wstring& folder) {
  for (const std::wstring& declared : folders.declared) {
    if (declared == folder) return true;
  }
  return false;
}

bool BelowDeclared(const FolderModel& folders, const std::wstring& folder) {
  for (const std::wstring& declared : folders.declared) {
    if (StartsWith(folder, declared)) return true;
  }
  return false;
}

bool InsideScript(const std::vector<SequenceRow>& sequence, int number) {
  const SequenceRow* initialize = SequenceOf(sequence, L"InstallInitialize");
  const SequenceRow* finalize = SequenceOf(sequence, L"InstallFinalize");
  return initialize != nullptr && finalize != nullptr && number > initialize->sequence &&
         number < finalize->sequence;
}

const std::vector<SequenceRow>& SequenceWalked(const PackageModel& package,
                                               const Scenario& scenario) {
  return scenario.administrative ? package.adminSequence : package.sequence;
}

// How far an action gets in one scenario: each stage passes the ones before it.
enum class Reach {
  kInNoSequence,   // the walked sequence does not hold it
  kNotEvaluated,   // the engine could not evaluate its condition
  kSkipped,        // its condition is false
  kImmediate,      // it runs outside the script, with no action data
  kOutsideScript,  // deferred, but where no script is written
  kEmptyData,      // scheduled with empty action data
  kDataUnknown,    // scheduled with action data the walk could not evaluate
  kData,           // scheduled with action data
};

Reach ReachOf(const PackageModel& package, const ManagedAction& action, const Scenario& scenario,
              const Observation* seen) {
  if (seen == nullptr) return Reach::kInNoSequence;
  if (seen->runs == ConditionResult::kNotEvaluated) return Reach::kNotEvaluated;
  if (!Runs(seen->runs)) return Reach::kSkipped;
  if (!IsInScript(action.row.type)) return Reach::kImmediate;
  if (!InsideScript(SequenceWalked(package, scenario), seen->row.sequence))
    return Reach::kOutsideScript;
  if (seen->dataUnknown) return Reach::kDataUnknown;
  return seen->actionData.empty() ? Reach::kEmptyData : Reach::kData;
}

// What the action data's last argument is, as the DLL would open it.
enum class PathForm { kNone, kInvalid, kOption, kRelative, kFolder, kTooLong, kFile };

PathForm FormOf(const std::wstring& path, const FolderModel& folders) {
  if (path.empty()) return PathForm::kNone;
  if (HasInvalidCharacter(path)) return PathForm::kInvalid;
  if (path[0] == L'/' || path[0] == L'-') return PathForm::kOption;
  if (!IsFullyQualified(path)) return PathForm::kRelative;
  std::wstring folded = FoldedPath(FullPath(WithoutLongForm(path)));
  if (folded.back() == L'\\' || folders.machineFolders.count(folded + L'\\') ||
      IsDeclared(folders, folded + L'\\'))
    return PathForm::kFolder;
  return PathForm::kFile;
}

// The file the action would write: its form and, for a file, its folder when the action runs.
struct FileTarget {
  std::wstring path;  // as the action data gives it
  std::wstring folded;
  std::wstring folder;  // folded, with its closing backslash
  PathForm form = PathForm::kNone;
  PathLength length;  // of a file's path, as CreateFileW takes it
  FolderAnswer answer;
  bool inSource = false;  // built on the folder the package was started from
};

// The last argument as authored starts at the package's source folder, wherever the user
// started the package from.
bool InSourceFolder(const std::wstring& authored) {
  std::wstring last = ToStdString(LastArgument(ToWideString(authored)));
  if (!last.empty() && last[0] == L'"') last.erase(0, 1);
  return StartsWith(last, L"[SourceDir]") || StartsWith(last, L"[SOURCEDIR]");
}

// One action in one scenario's walk, and what follows from it: what every rule of a scenario
// reads.
struct ActionInScenario {
  const PackageModel& package;
  const ManagedAction& action;
  const Scenario& scenario;
  const ScenarioRun& run;
  const Observation* seen;  // null when the walked sequence does not hold the action
  Reach reach;
  std::wstring version;  // with action data: the required version it gives
  FileTarget file;       // with action data
  // A relative path that a folder reference of no part of the package gave: that reference.
  std::wstring misspelt;

  void Raise(Findings& findings, const wchar_t* rule, const std::wstring& what) const {
    findings.Add(rule, action.row.name, scenario.name, what);
  }
  int Moment() const { return MomentOf(action, seen->row.sequence); }
  // The path is written out in the action data, not made of the package's folders.
  bool Literal() const {
    return seen->setter.empty() ||
           ToStdString(LastArgument(ToWideString(seen->setterValue))).find(L'[') ==
               std::wstring::npos;
  }
};

std::wstring Unquoted(std::wstring argument) {
  std::wstring text;
  for (wchar_t unit : argument) {
    if (unit != L'"') text += unit;
  }
  return text;
}

// The property the setter's last argument starts with, as authored, when no part of the package
// sets it and it names no Directory: it formats to nothing, and the path becomes relative.
std::wstring UnsetFolderReference(const PackageModel& package, const Observation& seen) {
  if (seen.setter.empty()) return L"";
  std::wstring last = Unquoted(ToStdString(LastArgument(ToWideString(seen.setterValue))));
  size_t close = last.find(L']');
  if (last.size() < 3 || last[0] != L'[' || close == std::wstring::npos) return L"";
  std::wstring name = last.substr(1, close - 1);
  if (name.empty() || !(std::iswalpha(name[0]) || name[0] == L'_') ||
      package.authored.count(name) || package.searched.count(name))
    return L"";
  for (const std::wstring& directory : package.directories) {
    if (directory == name) return L"";
  }
  return name;
}

// Edits between two names, letter case aside.
size_t EditDistance(const std::wstring& one, const std::wstring& other) {
  std::vector<size_t> row(other.size() + 1);
  for (size_t at = 0; at < row.size(); ++at) row[at] = at;
  for (size_t i = 1; i <= one.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= other.size(); ++j) {
      size_t above = row[j];
      bool same = std::towupper(one[i - 1]) == std::towupper(other[j - 1]);
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row.back();
}

// The package's Directory or property nearest to `name`, within a third of its length.
std::wstring NearestName(const PackageModel& package, const std::wstring& name) {
  std::wstring nearest;
  size_t best = name.size() / 3 + 1;
  auto consider = [&](const std::wstring& candidate) {
    size_t distance = EditDistance(name, candidate);
    if (distance < best) {
      best = distance;
      nearest = candidate;
    }
  };
  for (const std::wstring& directory : package.directories) consider(directory);
  for (const std::wstring& property : package.authored) consider(property);
  return nearest;
}

ActionInScenario ActionIn(const PackageModel& package, const ManagedAction& action,
                          const Scenario& scenario, const ScenarioRun& run,
                          VolumeNameLimits& volumes) {
  auto found = run.observed.find(action.row.name);
  const Observation* seen = found == run.observed.end() ? nullptr : &found->second;
  Reach reach = ReachOf(package, action, scenario, seen);
  ActionInScenario at{package, action, scenario, run, seen, reach, L"", {}, L""};
  if (at.reach != Reach::kData) return at;
  WideString data = ToWideString(seen->actionData);
  at.version = ToStdString(ExtractRequiredVersion(data));
  FileTarget& file = at.file;
  file.path = ToStdString(ExtractConfigFilePath(data));
  file.form = FormOf(file.path, run.folders);
  file.inSource = InSourceFolder(seen->setterValue);
  if (file.form == PathForm::kRelative) at.misspelt = UnsetFolderReference(package, *seen);
  if (file.form == PathForm::kFile) {
    file.length = JudgePathLength(FullPath(file.path), volumes);
    if (!file.length.Fits()) file.form = PathForm::kTooLong;
  }
  if (file.form != PathForm::kFile) return at;
  // Compared as Windows opens it: "[INSTALLDIR]\app.config" doubles the separator.
  file.folded = FoldedPath(FullPath(WithoutLongForm(file.path)));
  file.folder = ParentOf(file.folded);
  file.answer = FolderAt(run.folders, at.Moment(), file.folder);
  return at;
}

// Who other than administrators can write or make a folder where the file lies; empty when
// only administrators can.
std::wstring UserWritable(const FolderModel& folders, const FileTarget& file) {
  const wchar_t* writes = L", which users other than administrators can write";
  for (auto& writable : folders.userWritable) {
    if (StartsWith(file.folded, writable.second)) return writable.first + writes;
  }
  if (StartsWith(file.folded, L"\\\\") && !StartsWith(file.folded, L"\\\\?\\"))
    return L"a network path, whose share others may be able to write";
  std::wstring local = StartsWith(file.folder, L"\\\\?\\") ? file.folder.substr(4) : file.folder;
  if (local.size() == 3) return L"the root of drive " + local.substr(0, 2) + writes;
  size_t below = local.find(L'\\', 3);
  if (below == std::wstring::npos) return L"";
  std::wstring top = local.substr(0, below + 1);
  if (folders.adminFolders.count(top)) return L"";
  return L"the folder " + Quoted(top) +
         L" directly below the drive's root, which any user may create first";
}

// The last argument as authored holds a folder reference outside double quotes: a folder with a
// space, which the user may choose, cuts the path there.
bool UnquotedReference(const std::wstring& authored) {
  std::wstring last = ToStdString(LastArgument(ToWideString(authored)));
  return !last.empty() && last[0] != L'"' && last.find(L'[') != std::wstring::npos;
}

// `from`'s findings added to `into` as they were raised.
void Take(Findings& into, const Findings& from) {
  for (const Finding& finding : from.All()) into.Add(finding);
}

// Each group below raises its own rules, and only those; the report gives them in the order
// the groups are called.

// 25xx, in one scenario: what the walk could not evaluate before the action.
Findings JudgeNotEvaluated(const ActionInScenario& at) {
  Findings found;
  if (at.seen == nullptr) return found;
  for (const std::wstring& missed : at.seen->notEvaluated) {
    // A misspelt folder reference is told as such, once.
    if (!at.misspelt.empty() && StartsWith(missed, L"[" + at.misspelt + L"] ")) continue;
    at.Raise(found, L"CUST2503", missed + L", so what it gives the action was not evaluated");
  }
  if (at.reach == Reach::kNotEvaluated) {
    at.Raise(found, L"CUST2501",
             L"the engine could not evaluate the condition " + at.seen->row.condition +
                 L", so whether it runs, and with which action data, was not evaluated");
  }
  return found;
}

// The texts of a deferred action's place, walked or judged from the tables alone.
std::wstring OutsideScriptText(int sequence) {
  return L"it is sequenced at " + Number(sequence) +
         L", outside InstallInitialize ... InstallFinalize, where no script is written: Windows "
         L"ends the install there with internal error 2762, and ICE77 reports it";
}

std::wstring InAdminSequenceText() {
  return L"it is in AdminExecuteSequence, so an administrative install (msiexec /a), which only "
         L"unpacks the package to a network folder, runs the managed installer there";
}

// 21xx, in one scenario: the sequence it runs in, and its place there.
Findings JudgePlacement(const ActionInScenario& at) {
  Findings found;
  if (at.reach >= Reach::kImmediate && at.scenario.administrative)
    at.Raise(found, L"CUST2114", InAdminSequenceText());
  if (at.reach == Reach::kOutsideScript)
    at.Raise(found, L"CUST2105", OutsideScriptText(at.seen->row.sequence));
  return found;
}

// 21xx, in one scenario: a type-17 action's DLL is the installed file, which must be on the
// machine when the action runs.
Findings JudgeInstalledDll(const ActionInScenario& at) {
  Findings found;
  if (!at.action.fromFile || at.reach < Reach::kEmptyData) return found;
  std::wstring what = L"its DLL is the installed file " + at.action.row.source;
  auto folder = at.run.folders.fileFolders.find(at.action.row.source);
  if (folder == at.run.folders.fileFolders.end()) {
    at.Raise(found, L"CUST2117",
             what + L", which this scenario does not install, so the action fails");
    return found;
  }
  FolderAnswer answer = FolderAt(at.run.folders, at.Moment(), folder->second);
  if (!answer.exists) {
    at.Raise(found, L"CUST2117", what + L", which is not there when the action runs: " +
                                     answer.how + L", so the action fails");
  }
  return found;
}

// 21xx, in one scenario: the script the action runs in against the phase its action data names.
Findings JudgePhaseWord(const ActionInScenario& at) {
  Findings found;
  if (at.reach != Reach::kData) return found;
  std::wstring word = ActionWord(at.seen->actionData);
  int wanted = ScriptBitFor(word);
  int type = at.action.row.type;
  if (wanted < 0 || (type & kScriptBits) == wanted) return found;
  std::wstring phase = PhaseOf(at.action);
  std::wstring when = phase == L"rollback" ? L"runs only when a later action fails"
                      : phase == L"commit" ? L"runs only once the install has succeeded"
                                           : L"runs whether or not the install fails";
  at.Raise(found, L"CUST2123",
           L"its action data says /action=" + word + L", but it is a " + phase +
               L" action (type " + Number(type) + L"), which " + when + L": make it Execute=\"" +
               ExecuteFor(wanted) + L"\" (type " + Number((type & ~kScriptBits) | wanted) +
               L"), or give it the /action= word of its phase");
  return found;
}

std::wstring ConditionText(const std::wstring& condition) {
  return condition.empty() ? L"none" : Quoted(condition);
}

// Why no property-setting action gave the action its data in this scenario: none sets it, or
// the one that does is unsequenced, sequenced after it, or skipped by its own condition.
std::wstring SetterMissedWhy(const ActionInScenario& at) {
  const std::wstring& name = at.action.row.name;
  for (auto& row : at.package.actions) {
    if ((row.second.type & kActionKindMask) != kSetProperty || row.second.source != name)
      continue;
    const std::wstring& setter = row.first;
    const SequenceRow* placed = SequenceOf(SequenceWalked(at.package, at.scenario), setter);
    if (placed == nullptr) return L"its property-setting action " + Quoted(setter) + L" is in no sequence";
    if (placed->sequence >= at.seen->row.sequence) {
      return L"its property-setting action " + Quoted(setter) + L" is sequenced after it, at " +
             Number(placed->sequence) + L" against " + Number(at.seen->row.sequence);
    }
    if (placed->condition != at.seen->row.condition) {
      return L"its property-setting action " + Quoted(setter) + L" does not run here: its condition is " +
             ConditionText(placed->condition) + L", the action's " +
             ConditionText(at.seen->row.condition) + L"; give both the same condition";
    }
    return L"its property-setting action " + Quoted(setter) + L" does not run before it here";
  }
  return L"no property-setting action sets " + Quoted(name) + L" before it in this scenario";
}

// The texts of the action data's faults, judged in a scenario or from the tables alone. `giver`
// is the property-setting action whose text it is, or empty.
std::wstring NoVersionOptionText(const std::wstring& giver) {
  return L"the action data " + (giver.empty() ? std::wstring() : Quoted(giver) + L" gives ") +
         L"has no /reqversion= option, so the newest framework on the machine runs";
}

std::wstring NotThreeNumbersText(const std::wstring& version) {
  return L"/reqversion= gives " + Quoted(version) +
         L", not three dot-separated numbers, which never matches a runtime version, so the "
         L"newest framework on the machine runs";
}

std::wstring UnquotedReferenceText(const std::wstring& authored) {
  return L"the path comes from an unquoted reference in " + Quoted(authored) +
         L": a folder with a space in it, which cannot be known from the package, cuts it there";
}

// 22xx, in one scenario: the action data it is scheduled with.
Findings JudgeActionData(const ActionInScenario& at) {
  Findings found;
  if (at.reach == Reach::kEmptyData) {
    std::wstring why = at.seen->setter.empty()
                           ? SetterMissedWhy(at)
                           : L"its property-setting action " + Quoted(at.seen->setter) +
                                 L" gives an empty value";
    at.Raise(found, L"CUST2201",
             L"it runs with empty action data (" + why + L"), so the DLL returns 1 and the "
                                                         L"scenario fails");
  }
  if (at.reach != Reach::kData) return found;
  if (!HasVersionOption(ToWideString(at.seen->actionData))) {
    at.Raise(found, L"CUST2202", NoVersionOptionText(L""));
  } else if (!IsThreeNumbers(at.version)) {
    at.Raise(found, L"CUST2203", NotThreeNumbersText(at.version));
  }
  if (!at.scenario.removing &&
      AsciiLowered(at.seen->actionData).find(L"/action=uninstall") != std::wstring::npos) {
    at.Raise(found, L"CUST2118",
             L"its action data asks the managed installer to uninstall in a scenario that keeps "
             L"the product: condition it and its setter on REMOVE=\"ALL\"");
  }
  return found;
}

// The action data split as the managed side splits it: at spaces outside double quotes, each
// argument with its quotes.
std::vector<std::wstring> ArgumentsOf(const std::wstring& data) {
  std::vector<std::wstring> arguments;
  std::wstring current;
  bool quoted = false;
  for (wchar_t unit : data) {
    if (unit == L' ' && !quoted) {
      if (!current.empty()) arguments.push_back(current);
      current.clear();
      continue;
    }
    if (unit == L'"') quoted = !quoted;
    current += unit;
  }
  if (!current.empty()) arguments.push_back(current);
  return arguments;
}

// The File key of an authored argument that is one [#key] or [!key] reference; empty otherwise.
std::wstring FileKeyIn(const std::wstring& authored) {
  std::wstring text = Unquoted(authored);
  if (text.size() < 4 || text[0] != L'[' || (text[1] != L'#' && text[1] != L'!') ||
      text.back() != L']' || text.find(L'[', 1) != std::wstring::npos)
    return L"";
  return text.substr(2, text.size() - 3);
}

// The File row whose key is `key`, or null.
const FileRow* FileRowOf(const PackageModel& package, const std::wstring& key) {
  for (const FileRow& file : package.files) {
    if (file.key == key) return &file;
  }
  return nullptr;
}

// Why an installer assembly's path came out empty, from the reference that gave it.
std::wstring EmptyAssemblyWhy(const ActionInScenario& at, const std::wstring& authored) {
  std::wstring key = FileKeyIn(authored);
  if (!key.empty() && FileRowOf(at.package, key) == nullptr)
    return L": " + Unquoted(authored) + L" names no File row, so the engine formats it to nothing";
  if (!key.empty() && at.run.folders.fileFolders.count(key))
    return L": " + Unquoted(authored) + L" gives nothing where its setter runs, before costing";
  if (!key.empty())
    return L": " + Unquoted(authored) + L" gives nothing: this scenario does not install its file";
  if (!authored.empty()) return L": " + Quoted(authored) + L" as authored gives nothing";
  return L"";
}

// 22xx, in one scenario: the installer assemblies the managed side gets, each argument before
// the file's path that is no option. `authored` lines up with the data only when no reference
// gave more than one argument.
Findings JudgeAssemblies(const ActionInScenario& at) {
  Findings found;
  if (at.reach != Reach::kData) return found;
  std::vector<std::wstring> given = ArgumentsOf(at.seen->actionData);
  std::vector<std::wstring> authored = ArgumentsOf(at.seen->setterValue);
  bool aligned = authored.size() == given.size();
  bool named = false;
  for (size_t index = 0; index + 1 < given.size(); ++index) {
    std::wstring path = Unquoted(given[index]);
    if (!path.empty() && (path[0] == L'/' || path[0] == L'-')) continue;
    named = true;
    std::wstring source = aligned ? authored[index] : L"";
    if (path.empty()) {
      at.Raise(found, L"CUST2204",
               L"the installer assembly's path is empty" + EmptyAssemblyWhy(at, source) +
                   L", and the managed installer gets \"\": name the assembly's File row, "
                   L"\"[#FileKey]\"");
      continue;
    }
    std::wstring key = FileKeyIn(source);
    const FileRow* file = key.empty() ? nullptr : FileRowOf(at.package, key);
    if (file == nullptr) continue;
    auto folder = at.run.folders.fileFolders.find(key);
    std::wstring what =
        L"the installer assembly " + Quoted(path) + L" is not there when the action runs: ";
    if (at.package.cacheAssemblies.count(file->component)) {
      at.Raise(found, L"CUST2205",
               what + L"an MsiAssembly row without File_Application puts its component " +
                   file->component +
                   L" in the global assembly cache, not in the component's folder, and the "
                   L"engine commits it there only when InstallFinalize succeeds: install the "
                   L"installer assembly privately (File_Application naming its key path file)");
      continue;
    }
    if (folder == at.run.folders.fileFolders.end()) {
      at.Raise(found, L"CUST2205",
               what + L"this scenario does not install its file " + key +
                   L" (its feature is not installed): keep the assembly in a feature that is "
                   L"always installed");
      continue;
    }
    FolderAnswer answer = FolderAt(at.run.folders, at.Moment(), folder->second);
    if (!answer.exists) at.Raise(found, L"CUST2205", what + answer.how);
  }
  if (!named && !given.empty()) {
    at.Raise(found, L"CUST2204",
             L"the action data names no installer assembly before the file's path, so the "
             L"managed installer has none to run: put the assembly's quoted path, "
             L"\"[#FileKey]\", before the file's");
  }
  return found;
}

// 23xx, in one scenario: the name the action data gives the file.
Findings JudgeFileName(const ActionInScenario& at) {
  Findings found;
  if (at.reach != Reach::kData) return found;
  const std::wstring& path = at.file.path;
  switch (at.file.form) {
    case PathForm::kNone:
      at.Raise(found, L"CUST2301",
               L"the action data has no last argument, so the file cannot be written");
      break;
    case PathForm::kInvalid:
      at.Raise(found, L"CUST2302",
               L"the last argument " + Quoted(path) +
                   L" is no valid file name (an option after the path, or a quote out of "
                   L"place), so the file cannot be written");
      break;
    case PathForm::kOption:
      at.Raise(found, L"CUST2303",
               L"the last argument " + Quoted(path) +
                   L" looks like an option: the DLL writes a file by that name; put the path last");
      break;
    case PathForm::kRelative:
      if (at.file.inSource) break;  // JudgeWriters tells where it goes
      if (!at.misspelt.empty()) {
        std::wstring nearest = NearestName(at.package, at.misspelt);
        found.Add(L"CUST2312", at.seen->setter, at.scenario.name,
                  L"[" + at.misspelt + L"] in its Target is no Directory and no property of the "
                  L"package, so it formats to nothing and the path " + Quoted(path) + L" of " +
                  Quoted(at.action.row.name) + L" is relative: the file goes into the "
                  L"custom-action server's current folder; " +
                  (nearest.empty() ? L"name a folder of the package"
                                   : L"did you mean [" + nearest + L"]?"));
        break;
      }
      at.Raise(found, L"CUST2304", RelativePathMessage(path));
      break;
    case PathForm::kFolder:
      at.Raise(found, L"CUST2305", L"the path " + Quoted(path) + L" is a folder, not a file");
      break;
    case PathForm::kTooLong:
      at.Raise(found, L"CUST2311",
               L"the path " + Quoted(path) + L" is too long for CreateFileW: " +
                   PathLengthText(at.file.length) + L"; " + PathLengthFix(at.file.length));
      break;
    case PathForm::kFile:
      if (at.run.folders.files.count(at.file.folded)) {
        at.Raise(found, L"CUST2306",
                 L"the path " + Quoted(path) +
                     L" is a file the package installs: the action empties it, and it is "
                     L"deleted afterwards");
      }
      break;
  }
  return found;
}

// 24xx, in one scenario: where users other than administrators can write or make a folder, a
// link planted there redirects the elevated action's write and its delete.
Findings JudgeWriters(const ActionInScenario& at) {
  Findings found;
  if (!IsElevated(at.package, at.action)) return found;
  std::wstring where;
  if (at.file.inSource) {
    where = L"[SourceDir], the folder the user started the package from (such as a downloads "
            L"folder), which users other than administrators can write";
  } else if (at.file.form == PathForm::kFile) {
    where = UserWritable(at.run.folders, at.file);
  }
  if (!where.empty()) {
    at.Raise(found, L"CUST2401",
             L"the file lies in " + where +
                 L": the action runs as LocalSystem, so a link planted there redirects its "
                 L"write and its delete");
  }
  return found;
}

// 24xx, in one scenario: impersonated in a per-machine package, the action writes with the
// installing user's rights, which UAC filters, into a folder only administrators can write.
Findings JudgeImpersonatedWrite(const ActionInScenario& at) {
  Findings found;
  int type = at.action.row.type;
  if (at.file.form != PathForm::kFile || at.file.inSource || !at.package.perMachine ||
      !IsInScript(type) || (type & msidbCustomActionTypeNoImpersonate) ||
      !UserWritable(at.run.folders, at.file).empty()) {
    return found;
  }
  at.Raise(found, L"CUST2403",
           L"it runs impersonated (Impersonate=\"yes\") and writes " + Quoted(at.file.path) +
               L", where only administrators can write: on Windows it runs with the installing "
               L"user's token, which UAC filters, so the write fails and the DLL returns 1; set "
               L"Impersonate=\"no\"");
  return found;
}

// 23xx, in one scenario: the file's folder, when the action runs.
Findings JudgeFileFolder(const ActionInScenario& at) {
  Findings found;
  if (at.file.form != PathForm::kFile || at.file.inSource) return found;
  const FileTarget& file = at.file;
  if (at.Literal() && UserWritable(at.run.folders, file).empty() &&
      !BelowDeclared(at.run.folders, file.folder)) {
    at.Raise(found, L"CUST2310",
             L"the path " + Quoted(file.folded) +
                 L" is written out: whether it exists, and who may write there, cannot be known "
                 L"on another machine; build it from the package's folders");
  }
  if (!file.answer.known && !at.Literal()) {
    at.Raise(found, L"CUST2308",
             L"whether the folder of " + Quoted(file.path) + L" exists " + file.answer.how);
  } else if (!file.answer.exists) {
    at.Raise(found, L"CUST2307",
             L"the folder of " + Quoted(file.path) + L" is not there when the action runs: " +
                 file.answer.how);
  }
  std::wstring authored = at.seen->setter.empty() ? L"" : at.seen->setterValue;
  if (UnquotedReference(authored)) {
    at.Raise(found, L"CUST2309", UnquotedReferenceText(authored));
  }
  return found;
}

// 21xx: the DLL the action names and its entry point.
Findings JudgeDll(const ManagedAction& action) {
  Findings found;
  const std::wstring& name = action.row.name;
  if (!action.binaryIsOurs && action.binaryTooLarge) {
    found.Add(L"CUST2102", name, L"",
              L"the Binary entry " + action.row.source +
                  L" is larger than the tool reads, so it was not inspected");
  } else if (!action.binaryIsOurs) {
    found.Add(L"CUST2101", name, L"",
              L"the Binary entry " + action.row.source +
                  L" is not a DLL that exports LaunchDotNetCustomAction");
  } else if (!action.entryExported) {
    found.Add(L"CUST2103", name, L"",
              L"its DllEntry " + Quoted(action.row.target) + L" is not exported by the DLL in " +
                  action.row.source +
                  L" (it exports LaunchDotNetCustomAction), so the action fails whenever it runs");
  }
  return found;
}

// 21xx: whether any sequence holds the action.
Findings JudgeSequenced(const PackageModel& package, const ManagedAction& action) {
  Findings found;
  const std::wstring& name = action.row.name;
  if (SequenceOf(package.sequence, name) == nullptr &&
      SequenceOf(package.adminSequence, name) == nullptr) {
    found.Add(L"CUST2104", name, L"", L"it is in no sequence, so it never does its work");
  }
  return found;
}

// 21xx: the user interface's sequence writes no script, so a deferred action there is out of
// place; it runs only with a full or reduced user interface, which a silent test never shows.
Findings JudgeUiSequence(const PackageModel& package, const ManagedAction& action) {
  Findings found;
  const SequenceRow* row = SequenceOf(package.uiSequence, action.row.name);
  if (row == nullptr || !IsInScript(action.row.type)) return found;
  found.Add(L"CUST2122", action.row.name, L"",
            L"it is in InstallUISequence at " + Number(row->sequence) +
                L", where no script is written: an install with a full or reduced user "
                L"interface fails there; schedule it in InstallExecuteSequence alone");
  return found;
}

// 21xx: an immediate action gets no action data.
Findings JudgeExecution(const PackageModel& package, const ManagedAction& action) {
  Findings found;
  const std::wstring& name = action.row.name;
  int type = action.row.type;
  if (IsInScript(action.row.type)) return found;
  if (type == (kDllInBinary | msidbCustomActionTypeNoImpersonate)) {
    // wixl writes both phases alike, so the phase is the one its action data names.
    int bit = ScriptBitFor(AuthoredWord(package, action));
    int script = type | msidbCustomActionTypeInScript;
    std::wstring mend =
        bit > 0 ? name + L"=" + Number(script | bit) + L" (Execute=\"" + ExecuteFor(bit) + L"\")"
                : name + L"=" + Number(script | msidbCustomActionTypeRollback) +
                      L" for a rollback phase, or " + name + L"=" +
                      Number(script | msidbCustomActionTypeCommit) + L" for a commit phase";
    found.Add(L"CUST2106", name, L"",
              L"its type " + Number(type) +
                  L" is immediate, so it gets no action data and fails whenever it runs; wixl "
                  L"writes Execute=\"rollback\" and Execute=\"commit\" so: mend the built "
                  L"package with the sample's fix-wixl-types.sh PACKAGE.msi " + mend);
  } else if (type & kSchedulingMask) {
    found.Add(L"CUST2107", name, L"",
              L"its type " + Number(type) +
                  L" is immediate (Execute=\"firstSequence\", \"oncePerProcess\" or "
                  L"\"secondSequence\"), so it gets no action data and fails whenever it runs; "
                  L"make it Execute=\"deferred\"");
  } else {
    found.Add(L"CUST2107", name, L"",
              L"it is immediate, so it gets no action data and fails whenever it runs; make it "
              L"Execute=\"deferred\"");
  }
  return found;
}

// 21xx: how the engine takes the action's result, and whose rights it runs with.
// `writesAdminFolder`: impersonated, it writes where only administrators can (CUST2403).
Findings JudgeReturnAndRights(const PackageModel& package, const ManagedAction& action,
                              bool writesAdminFolder) {
  Findings found;
  const std::wstring& name = action.row.name;
  int type = action.row.type;
  if ((type & kReturnMask) == msidbCustomActionTypeContinue) {
    found.Add(L"CUST2108", name, L"", L"Return=\"ignore\" hides a failing managed installer");
  } else if ((type & kReturnMask) == kReturnMask) {
    found.Add(L"CUST2113", name, L"",
              L"Return=\"asyncNoWait\" is invalid authoring for a DLL action: only an executable "
              L"may outlive the install, and the installer never sees the managed installer fail");
  } else if ((type & msidbCustomActionTypeAsync) && (type & msidbCustomActionTypeRollback)) {
    found.Add(L"CUST2113", name, L"",
              L"Return=\"asyncWait\" is invalid authoring for a rollback action, which cannot run "
              L"asynchronously");
  }
  if (package.perMachine && IsInScript(type) && !(type & msidbCustomActionTypeNoImpersonate) &&
      !writesAdminFolder) {
    found.Add(L"CUST2109", name, L"",
              L"it runs impersonated (Impersonate=\"yes\"): in a per-machine package it runs "
              L"without elevation on Windows");
  }
  return found;
}

// 21xx: with rollback disabled the engine runs neither rollback nor commit actions.
Findings JudgeRollbackDisabled(const PackageModel& package, const ManagedAction& action) {
  Findings found;
  int type = action.row.type;
  bool commit = type & msidbCustomActionTypeCommit;
  if (!IsInScript(type) || !(commit || (type & msidbCustomActionTypeRollback))) return found;
  for (const wchar_t* property : {L"DISABLEROLLBACK", L"RollbackDisabled"}) {
    if (package.authored.count(property) == 0) continue;
    found.Add(L"CUST2120", action.row.name, L"",
              L"the package sets " + std::wstring(property) +
                  L", and with rollback disabled the engine runs no rollback or commit action: " +
                  (commit ? L"this commit phase never runs, so what the managed installer does "
                            L"there, its cleanup, is never done"
                          : L"this rollback phase never runs, so a failed install keeps what "
                            L"the install phase did"));
    break;
  }
  return found;
}

// 21xx from the definition alone, walked or not: the DLL, the sequences that hold it, its
// execution, its return and rights, and rollback disabled.
Findings JudgeDefinition(const PackageModel& package, const ManagedAction& action,
                         bool writesAdminFolder) {
  Findings found;
  Take(found, JudgeDll(action));
  Take(found, JudgeSequenced(package, action));
  Take(found, JudgeUiSequence(package, action));
  Take(found, JudgeExecution(package, action));
  Take(found, JudgeReturnAndRights(package, action, writesAdminFolder));
  Take(found, JudgeRollbackDisabled(package, action));
  return found;
}

// 21xx: each Binary row's DLL against the package's platform, once for the actions that share
// it.
Findings JudgePlatforms(const PackageModel& package) {
  Findings found;
  std::map<std::wstring, std::wstring> users;  // Binary row: the actions that run it
  std::map<std::wstring, WORD> machines;
  for (const ManagedAction& action : package.managed) {
    if (!action.binaryIsOurs || action.fromFile || package.templateMachine == 0 ||
        action.machine == package.templateMachine)
      continue;
    std::wstring& names = users[action.row.source];
    names += (names.empty() ? L"" : L", ") + Quoted(action.row.name);
    machines[action.row.source] = action.machine;
  }
  for (auto& binary : users) {
    found.Add(L"CUST2110", binary.first, L"",
              L"the DLL is " + MachineName(machines[binary.first]) + L", the package's platform " +
                  Quoted(package.templatePlatform) +
                  L": the custom-action server and the framework it finds are of the DLL's "
                  L"architecture, for " + binary.second);
  }
  return found;
}

// 21xx: removed by a later version whose RemoveExistingProducts comes after its files, an
// uninstall phase that runs in that removal undoes the new version's install phase, which ran
// first.
Findings JudgeUpgradeRemoval(const PackageModel& package, const ManagedAction& action) {
  Findings found;
  const SequenceRow* remove = SequenceOf(package.sequence, L"RemoveExistingProducts");
  const SequenceRow* files = SequenceOf(package.sequence, L"InstallFiles");
  if (remove == nullptr || files == nullptr || remove->sequence < files->sequence) return found;
  found.Add(L"CUST2115", action.row.name, L"upgrade",
            L"RemoveExistingProducts at " + Number(remove->sequence) +
                L" removes the old version after the new version's install phase, so this phase "
                L"of the old version undoes it: condition it and its setter on NOT "
                L"UPGRADINGPRODUCTCODE, or move RemoveExistingProducts before InstallInitialize");
  return found;
}

// 21xx: a rollback action that runs after a deferred action of the same scenario.
Findings JudgeRollbackOrder(const PackageModel& package, const ManagedAction& action,
                            const Scenario& scenario, const ScenarioRun& run,
                            const Observation& seen) {
  Findings found;
  if (PhaseOf(action) != L"rollback") return found;
  for (const ManagedAction& other : package.managed) {
    auto otherSeen = run.observed.find(other.row.name);
    if (PhaseOf(other) != L"deferred" || otherSeen == run.observed.end() ||
        otherSeen->second.row.sequence >= seen.row.sequence || !Runs(otherSeen->second.runs)) {
      continue;
    }
    found.Add(L"CUST2111", action.row.name, scenario.name,
              L"it is sequenced after " + Quoted(other.row.name) +
                  L", which it undoes: when that action fails, this rollback is not scheduled yet");
  }
  return found;
}

// 21xx, across the scenarios: where the action runs. `runs` is one walk per scenario.
Findings JudgeAcrossScenarios(const PackageModel& package, const ManagedAction& action,
                              const std::vector<Scenario>& scenarios,
                              const std::vector<ScenarioRun>& runs) {
  Findings found;
  const std::wstring& name = action.row.name;
  if (SequenceOf(package.sequence, name) == nullptr) return found;
  bool runsSomewhere = false;
  for (size_t at = 0; at < scenarios.size(); ++at) {
    auto seen = runs[at].observed.find(name);
    if (seen == runs[at].observed.end()) continue;
    // A condition the engine could not evaluate may hold.
    if (seen->second.runs == ConditionResult::kNotEvaluated) runsSomewhere = true;
    if (!Runs(seen->second.runs)) continue;
    runsSomewhere = true;
    if (scenarios[at].name == L"upgrade") Take(found, JudgeUpgradeRemoval(package, action));
    Take(found, JudgeRollbackOrder(package, action, scenarios[at], runs[at], seen->second));
  }
  if (!runsSomewhere) found.Add(L"CUST2112", name, L"", L"it runs in none of the scenarios");
  return found;
}

// 21xx: what the sequence names that the engine cannot run.
Findings JudgeUnknownActions(const PackageModel& package) {
  Findings found;
  for (const std::wstring& unknown : package.unknownActions) {
    found.Add(L"CUST2119", unknown, L"",
              L"the sequence names this action, which is neither a standard action nor a row of "
              L"the CustomAction table the engine can run: it stops the install there (a damaged "
              L"table, or a row left out)");
  }
  return found;
}

// 21xx: before costing the engine has no directory to set; there a folder is moved through its
// property.
Findings JudgeDirectoryBeforeCosting(const PackageModel& package) {
  Findings found;
  const SequenceRow* costed = SequenceOf(package.sequence, L"CostFinalize");
  if (costed == nullptr) return found;
  for (const SequenceRow& row : package.sequence) {
    auto action = package.actions.find(row.action);
    if (row.sequence <= 0 || row.sequence >= costed->sequence || action == package.actions.end() ||
        (action->second.type & kActionKindMask) != kSetDirectory) {
      continue;
    }
    found.Add(L"CUST2121", row.action, L"",
              L"it sets the directory " + action->second.source + L" (type 35) at " +
                  Number(row.sequence) + L", before CostFinalize (" + Number(costed->sequence) +
                  L"), where Windows fails it with internal error 2732: set the property " +
                  action->second.source + L" with a type-51 action there (WiX's SetDirectory), "
                  L"or sequence this action after CostFinalize");
  }
  return found;
}

// 25xx: the computing actions the engine failed in each walk: costing, or another.
Findings JudgeFailures(const std::vector<Scenario>& scenarios,
                       const std::vector<ScenarioRun>& runs) {
  Findings found;
  for (size_t at = 0; at < runs.size(); ++at) {
    for (auto& failed : runs[at].failed) {
      found.Add(IsCostingAction(failed.first) ? L"CUST2502" : L"CUST2504", failed.first,
                scenarios[at].name,
                L"the engine failed this action (error " + std::to_wstring(failed.second) +
                    L"), so what it computes (folders, states, properties) was not evaluated");
    }
  }
  return found;
}

// The groups of one action in one scenario, in the order the report gives their findings.
using ScenarioGroup = Findings (*)(const ActionInScenario&);
constexpr ScenarioGroup kScenarioGroups[] = {
    JudgeNotEvaluated, JudgePlacement, JudgeInstalledDll, JudgePhaseWord,         JudgeActionData,
    JudgeAssemblies,   JudgeFileName,  JudgeWriters,      JudgeImpersonatedWrite, JudgeFileFolder};

void JudgeAction(const PackageModel& package, const ManagedAction& action,
                 const std::vector<Scenario>& scenarios, const std::vector<ScenarioRun>& runs,
                 VolumeNameLimits& volumes, Findings& findings) {
  bool writesAdminFolder = false;
  for (size_t at = 0; at < scenarios.size(); ++at) {
    ActionInScenario inScenario = ActionIn(package, action, scenarios[at], runs[at], volumes);
    for (ScenarioGroup judge : kScenarioGroups) {
      Findings found = judge(inScenario);
      for (const Finding& finding : found.All())
        writesAdminFolder |= std::wstring(finding.rule->id) == L"CUST2403";
      Take(findings, found);
    }
  }
  Take(findings, JudgeDefinition(package, action, writesAdminFolder));
  Take(findings, JudgeAcrossScenarios(package, action, scenarios, runs));
}

// 21xx from the tables: a deferred action's place, whatever its condition gives.
Findings JudgeSequencePlaces(const PackageModel& package, const ManagedAction& action) {
  Findings found;
  const std::wstring& name = action.row.name;
  const SequenceRow* row = SequenceOf(package.sequence, name);
  if (row != nullptr && IsInScript(action.row.type) &&
      !InsideScript(package.sequence, row->sequence))
    found.Add(L"CUST2105", name, L"", OutsideScriptText(row->sequence));
  if (SequenceOf(package.adminSequence, name) != nullptr)
    found.Add(L"CUST2114", name, L"", InAdminSequenceText());
  return found;
}

// 22xx and 23xx from the tables: the text each property-setting action of the action gives,
// formatted before costing, so a folder's reference gives nothing yet: a version that formats to
// nothing is not judged.
Findings JudgeDataText(const PackageModel& package, const ValueFormat& format,
                       const ManagedAction& action) {
  Findings found;
  const std::wstring& name = action.row.name;
  if (!IsInScript(action.row.type)) return found;
  if (package.authored.count(name) == 0) {
    found.Add(L"CUST2201", name, L"",
              L"no property-setting action or Property row sets " + name +
                  L", so it runs with empty action data, the DLL returns 1 and the install fails");
    return found;
  }
  for (auto& named : package.actions) {
    const CustomActionRow& setter = named.second;
    if ((setter.type & kActionKindMask) != kSetProperty || setter.source != name) continue;
    WideString text = ToWideString(format(setter.target));
    std::wstring version = ToStdString(ExtractRequiredVersion(text));
    if (!HasVersionOption(text)) {
      found.Add(L"CUST2202", name, L"", NoVersionOptionText(setter.name));
    } else if (!version.empty() && !IsThreeNumbers(version)) {
      found.Add(L"CUST2203", name, L"", NotThreeNumbersText(version));
    }
    if (UnquotedReference(setter.target))
      found.Add(L"CUST2309", name, L"", UnquotedReferenceText(setter.target));
  }
  return found;
}

// The verbose line's account of the file.
std::wstring FileText(const FileTarget& file) {
  if (file.inSource)
    return L"file " + Quoted(file.path) + L", in the folder the package was started from";
  switch (file.form) {
    case PathForm::kNone: return L"no file";
    case PathForm::kInvalid: return L"no valid file name";
    case PathForm::kOption: return L"file " + Quoted(file.path) + L" (an option?)";
    case PathForm::kRelative: return L"file " + Quoted(file.path) + L", relative";
    case PathForm::kFolder: return L"file " + Quoted(file.path) + L", a folder";
    case PathForm::kTooLong: return L"file " + Quoted(file.path) + L", too long";
    case PathForm::kFile: break;
  }
  return L"file " + Quoted(file.path) + L", folder " + file.answer.how;
}

// Where a path that several managed actions share is authored: the property-setting action
// that sets the property their setters' last argument names, or, when none does, its row of the
// Property table.
struct SharedSource {
  std::wstring row;
  bool property = false;  // a row of the Property table
};

// The row each managed action's path comes from when its setter's last argument is one
// reference to a property that another setter or the Property table gives: the row the author
// edits.
std::map<std::wstring, SharedSource> SharedSources(const PackageModel& package,
                                                   const std::vector<ScenarioRun>& runs) {
  std::map<std::wstring, SharedSource> shared;
  for (const ScenarioRun& run : runs) {
    for (auto& seen : run.observed) {
      std::wstring last =
          Unquoted(ToStdString(LastArgument(ToWideString(seen.second.setterValue))));
      if (last.size() < 3 || last[0] != L'[' || last.back() != L']' ||
          last.find(L'[', 1) != std::wstring::npos)
        continue;
      std::wstring property = last.substr(1, last.size() - 2);
      bool set = false;
      for (auto& row : package.actions) {
        if ((row.second.type & kActionKindMask) != kSetProperty || row.second.source != property)
          continue;
        shared[seen.first] = {row.first, false};
        set = true;
      }
      // Set by no setter, a property of the package is the Property table's.
      if (!set && package.authored.count(property)) shared[seen.first] = {property, true};
    }
  }
  return shared;
}

std::wstring SourceKey(const SharedSource& source) {
  return (source.property ? L"Property/" : L"") + source.row;
}

// `from`'s findings added to `into`; those of the file's path that several actions share
// through one setter or Property row, once, at that row.
void TakeShared(Findings& into, const Findings& from,
                const std::map<std::wstring, SharedSource>& shared) {
  const std::set<std::wstring> pathRules = {L"CUST2302", L"CUST2304", L"CUST2306", L"CUST2401"};
  std::map<std::pair<std::wstring, std::wstring>, std::wstring> users;  // rule, message: actions
  for (const Finding& finding : from.All()) {
    auto source = shared.find(finding.row);
    if (!pathRules.count(finding.rule->id) || source == shared.end()) continue;
    std::wstring& names =
        users[{finding.rule->id, SourceKey(source->second) + L"\n" + finding.message}];
    if (names.find(Quoted(finding.row)) == std::wstring::npos)
      names += (names.empty() ? L"" : L", ") + Quoted(finding.row);
  }
  for (const Finding& finding : from.All()) {
    auto source = shared.find(finding.row);
    auto key = std::make_pair(std::wstring(finding.rule->id),
                              (source == shared.end() ? L"" : SourceKey(source->second)) + L"\n" +
                                  finding.message);
    auto group = users.find(key);
    if (group == users.end() || group->second.find(L", ") == std::wstring::npos) {
      into.Add(finding);
      continue;
    }
    Finding once = finding;
    once.row = source->second.row;
    once.message = finding.message + L"; it gives the path of " + group->second;
    if (source->second.property) {
      once.table = L"Property";
      once.column = L"Value";
    }
    into.Add(once);
  }
}

}  // namespace

std::wstring DescribeScenario(const PackageModel& package, const ManagedAction& action,
                              const Scenario& scenario, const ScenarioRun& run,
                              VolumeNameLimits& volumes) {
  ActionInScenario at = ActionIn(package, action, scenario, run, volumes);
  // The scenario's name first, never the action's: a line starts with the tool's own word.
  std::wstring line = L"  " + scenario.name + L": " + Quoted(action.row.name) + L" ";
  if (at.reach == Reach::kInNoSequence)
    return scenario.administrative ? L"" : line + L"in no sequence";
  const SequenceRow& row = at.seen->row;
  std::wstring condition =
      row.condition.empty() ? L"no condition" : L"condition " + Quoted(row.condition);
  if (at.reach == Reach::kNotEvaluated) return line + L"not evaluated: " + condition;
  if (at.reach == Reach::kSkipped) return line + L"does not run: " + condition + L" is false";
  line += L"runs " + PhaseOf(action) + L" at " + Number(row.sequence);
  switch (at.reach) {
    case Reach::kImmediate: return line + L", with no action data";
    case Reach::kOutsideScript: return line + L", outside the script";
    case Reach::kEmptyData: return line + L", empty action data";
    case Reach::kDataUnknown: return line + L", action data not evaluated";
    default: break;
  }
  return line + L", version " + Quoted(at.version) + L", " + FileText(at.file);
}

void JudgePackage(const PackageModel& package, const std::vector<Scenario>& scenarios,
                  const std::vector<ScenarioRun>& runs, VolumeNameLimits& volumes,
                  Findings& findings) {
  Take(findings, JudgeFailures(scenarios, runs));
  Take(findings, JudgeUnknownActions(package));
  Take(findings, JudgeDirectoryBeforeCosting(package));
  Take(findings, JudgePlatforms(package));
  Findings actions;
  for (const ManagedAction& action : package.managed)
    JudgeAction(package, action, scenarios, runs, volumes, actions);
  TakeShared(findings, actions, SharedSources(package, runs));
}

void JudgeTables(const PackageModel& package, const ValueFormat& format, Findings& findings) {
  Take(findings, JudgeUnknownActions(package));
  Take(findings, JudgeDirectoryBeforeCosting(package));
  for (const ManagedAction& action : package.managed) {
    Take(findings, JudgeDataText(package, format, action));
    // Where the file goes is not known without costing.
    Take(findings, JudgeDefinition(package, action, false));
    Take(findings, JudgeSequencePlaces(package, action));
  }
  Take(findings, JudgePlatforms(package));
}
