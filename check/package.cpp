// The package verb: authoring mistakes that make LaunchDotNetCustomAction fail or never run,
// read from the package's tables through the installer's database API, read-only.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "actiondata/action_data.h"
#include "check.h"
#include "console.h"
#include "pe_image.h"
#include "texts.h"
#include "platform/handles.h"

namespace {

constexpr int kClean = 0;
constexpr int kErrors = 1;
constexpr int kNotAPackage = 2;

constexpr wchar_t kEntry[] = L"LaunchDotNetCustomAction";
constexpr int kTypeMask = 0x3F;
constexpr int kDllInBinary = 1;
constexpr int kSetProperty = 51;
constexpr int kInScript = 0x400;       // deferred, rollback or commit
constexpr int kNoImpersonate = 0x800;

struct MsiHandleTraits {
  using Value = MSIHANDLE;
  static Value Invalid() { return 0; }
  static void Close(Value handle) { MsiCloseHandle(handle); }
};
using UniqueMsiHandle = UniqueResource<MsiHandleTraits>;

std::wstring Field(MSIHANDLE record, UINT field) {
  DWORD length = 0;
  wchar_t none[1] = L"";
  if (MsiRecordGetStringW(record, field, none, &length) != ERROR_MORE_DATA) return L"";
  std::wstring text(++length, L'\0');
  if (MsiRecordGetStringW(record, field, text.data(), &length) != ERROR_SUCCESS) return L"";
  text.resize(length);
  return text;
}

// Every row of `sql`, each as its fields' texts; none when the table does not exist.
std::vector<std::vector<std::wstring>> Rows(MSIHANDLE database, const wchar_t* sql, UINT fields) {
  std::vector<std::vector<std::wstring>> rows;
  MSIHANDLE opened = 0;
  if (MsiDatabaseOpenViewW(database, sql, &opened) != ERROR_SUCCESS) return rows;
  UniqueMsiHandle view(opened);
  if (MsiViewExecute(view.Get(), 0) != ERROR_SUCCESS) return rows;
  MSIHANDLE fetched = 0;
  while (MsiViewFetch(view.Get(), &fetched) == ERROR_SUCCESS) {
    UniqueMsiHandle record(fetched);
    std::vector<std::wstring> row;
    for (UINT field = 1; field <= fields; ++field) row.push_back(Field(record.Get(), field));
    rows.push_back(row);
  }
  return rows;
}

std::vector<unsigned char> BinaryData(MSIHANDLE database, const std::wstring& name) {
  std::vector<unsigned char> bytes;
  MSIHANDLE opened = 0;
  if (MsiDatabaseOpenViewW(database, L"SELECT `Data` FROM `Binary` WHERE `Name` = ?", &opened) !=
      ERROR_SUCCESS) {
    return bytes;
  }
  UniqueMsiHandle view(opened);
  UniqueMsiHandle key(MsiCreateRecord(1));
  MsiRecordSetStringW(key.Get(), 1, name.c_str());
  MSIHANDLE fetched = 0;
  if (MsiViewExecute(view.Get(), key.Get()) != ERROR_SUCCESS ||
      MsiViewFetch(view.Get(), &fetched) != ERROR_SUCCESS) {
    return bytes;
  }
  UniqueMsiHandle record(fetched);
  char chunk[65536];
  for (DWORD read = sizeof chunk;
       MsiRecordReadStream(record.Get(), 1, chunk, &read) == ERROR_SUCCESS && read > 0;
       read = sizeof chunk) {
    bytes.insert(bytes.end(), chunk, chunk + read);
  }
  return bytes;
}

std::wstring Folded(std::wstring text) {
  for (wchar_t& unit : text) unit = static_cast<wchar_t>(std::towlower(unit));
  return text;
}

struct CustomAction {
  std::wstring name;
  int type;
  std::wstring source;
  std::wstring target;
};

// What the checks read of one package.
struct Package {
  std::vector<CustomAction> actions;
  std::map<std::wstring, int> sequence;  // InstallExecuteSequence
  std::map<std::wstring, std::wstring> conditions;
  std::map<std::wstring, std::wstring> properties;
  std::set<std::wstring> directories;
  std::set<std::wstring> componentDirectories;  // the folders the package creates
  // Folded long file names, keyed by the folder their component installs them in.
  std::multimap<std::wstring, std::wstring> files;
};

Package ReadPackage(MSIHANDLE database) {
  Package package;
  for (auto& row : Rows(database, L"SELECT `Action`, `Type`, `Source`, `Target` FROM `CustomAction`", 4)) {
    package.actions.push_back({row[0], _wtoi(row[1].c_str()), row[2], row[3]});
  }
  for (auto& row : Rows(database, L"SELECT `Action`, `Sequence`, `Condition` FROM `InstallExecuteSequence`", 3)) {
    package.sequence[row[0]] = _wtoi(row[1].c_str());
    package.conditions[row[0]] = row[2];
  }
  for (auto& row : Rows(database, L"SELECT `Property`, `Value` FROM `Property`", 2)) {
    package.properties[row[0]] = row[1];
  }
  for (auto& row : Rows(database, L"SELECT `Directory` FROM `Directory`", 1)) {
    package.directories.insert(row[0]);
  }
  std::map<std::wstring, std::wstring> componentFolder;
  for (auto& row : Rows(database, L"SELECT `Component`, `Directory_` FROM `Component`", 2)) {
    componentFolder[row[0]] = row[1];
    package.componentDirectories.insert(row[1]);
  }
  for (auto& row : Rows(database, L"SELECT `Component_`, `FileName` FROM `File`", 2)) {
    std::wstring name = row[1].substr(row[1].find(L'|') + 1);  // short|long, or long alone
    package.files.emplace(componentFolder[row[0]], Folded(name));
  }
  return package;
}

// The action data as the installer would format it from the package alone: property references
// take the properties' values (empty when unset, as at install time); folder references and
// every other kind of reference stay as they are, for they are only known at install time.
std::wstring Formatted(const Package& package, const std::wstring& value) {
  std::wstring formatted;
  for (size_t at = 0; at < value.size();) {
    size_t open = value.find(L'[', at);
    size_t close = open == std::wstring::npos ? open : value.find(L']', open);
    if (close == std::wstring::npos) {
      formatted += value.substr(at);
      break;
    }
    std::wstring name = value.substr(open + 1, close - open - 1);
    formatted += value.substr(at, open - at);
    bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](wchar_t unit) {
      return std::iswalnum(unit) || unit == L'_' || unit == L'.';
    });
    if (plain && !package.directories.count(name)) {
      auto property = package.properties.find(name);
      if (property != package.properties.end()) formatted += property->second;
    } else {
      formatted += value.substr(open, close - open + 1);
    }
    at = close + 1;
  }
  return formatted;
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

// Collects the findings of one package.
class Findings {
 public:
  void Error(const std::wstring& action, const std::wstring& what) {
    PrintLine(L"error: " + action + L": " + what);
    ++errors_;
  }
  void Warning(const std::wstring& action, const std::wstring& what) {
    PrintLine(L"warning: " + action + L": " + what);
    ++warnings_;
  }
  int Summary() const {
    PrintLine(std::to_wstring(errors_) + L" error(s), " + std::to_wstring(warnings_) + L" warning(s)");
    return errors_ > 0 ? kErrors : kClean;
  }

 private:
  int errors_ = 0;
  int warnings_ = 0;
};

int SequenceOf(const Package& package, const std::wstring& action) {
  auto found = package.sequence.find(action);
  return found == package.sequence.end() ? -1 : found->second;
}

// The property-setting action that gives `action` its action data, sequenced before it; or the
// first that sets it at all; or none.
const CustomAction* ActionDataSetter(const Package& package, const CustomAction& action,
                                     bool& sequencedBefore) {
  const CustomAction* first = nullptr;
  int at = SequenceOf(package, action.name);
  sequencedBefore = false;
  for (const CustomAction& setter : package.actions) {
    if ((setter.type & kTypeMask) != kSetProperty || setter.source != action.name) continue;
    int setAt = SequenceOf(package, setter.name);
    if (at >= 0 && setAt >= 0 && setAt < at) {
      sequencedBefore = true;
      return &setter;
    }
    if (first == nullptr) first = &setter;
  }
  return first;
}

void CheckSequence(const Package& package, const CustomAction& action, Findings& findings) {
  int at = SequenceOf(package, action.name);
  int initialize = SequenceOf(package, L"InstallInitialize");
  int finalize = SequenceOf(package, L"InstallFinalize");
  if (at < 0) {
    findings.Error(action.name, L"it is not in InstallExecuteSequence, so it never runs");
  } else if (initialize < 0 || finalize < 0 || at <= initialize || at >= finalize) {
    findings.Error(action.name, L"it is sequenced at " + std::to_wstring(at) +
                                    L", outside InstallInitialize (" + std::to_wstring(initialize) +
                                    L") ... InstallFinalize (" + std::to_wstring(finalize) +
                                    L"), where a deferred action does not run");
  }
}

void CheckBinary(MSIHANDLE database, const CustomAction& action, Findings& findings) {
  ImageFacts facts = InspectImage(BinaryData(database, action.source), "LaunchDotNetCustomAction");
  if (!facts.isImage || !facts.isDll || !facts.hasExport) {
    findings.Error(action.name, L"the Binary entry " + action.source +
                                    L" is not a DLL that exports LaunchDotNetCustomAction");
  }
}

// The folder reference a path starts with, and the rest: "[INSTALLDIR]a.config".
bool SplitFolderReference(const Package& package, const std::wstring& path, std::wstring& folder,
                          std::wstring& rest) {
  size_t close = path.find(L']');
  if (path.empty() || path[0] != L'[' || close == std::wstring::npos) return false;
  folder = path.substr(1, close - 1);
  rest = path.substr(close + 1);
  return package.directories.count(folder) > 0;
}

void CheckActionData(const Package& package, const CustomAction& action,
                     const CustomAction& setter, Findings& findings) {
  std::wstring template_ = setter.target;
  WideString last = LastArgument(Ours(template_));
  std::wstring raw = Std(last);
  int quotes = 0;
  for (wchar_t unit : raw) {
    if (unit == L'"') ++quotes;
    if (unit == L'[' && quotes % 2 == 0) {
      findings.Warning(action.name, L"the last argument " + raw +
                                        L" holds a reference outside double quotes: a folder with a"
                                        L" space in it (Program Files) cuts the path there");
      break;
    }
  }

  WideString formatted = Ours(Formatted(package, template_));
  if (Folded(template_).find(L"/reqversion=") == std::wstring::npos) {
    findings.Warning(action.name, L"the action data has no /reqversion= option, so the newest"
                                  L" framework runs and the file names an empty version");
  } else {
    std::wstring version = Std(ExtractRequiredVersion(formatted));
    if (!IsThreeNumbers(version)) {
      findings.Warning(action.name, L"/reqversion= gives \"" + version +
                                        L"\", not three dot-separated numbers, which never"
                                        L" matches a runtime version (a leading v never does)");
    }
  }

  std::wstring folder, rest;
  std::wstring path = Std(ExtractConfigFilePath(formatted));
  if (!SplitFolderReference(package, path, folder, rest)) return;
  if (!rest.empty() && (rest[0] == L'\\' || rest[0] == L'/')) rest.erase(0, 1);
  auto installed = package.files.equal_range(folder);
  for (auto file = installed.first; file != installed.second; ++file) {
    if (file->second == Folded(rest)) {
      findings.Warning(action.name, L"the configuration file " + path +
                                        L" is a file the package installs: the action overwrites"
                                        L" it and deletes it afterwards");
      break;
    }
  }
  int installFiles = SequenceOf(package, L"InstallFiles");
  int at = SequenceOf(package, action.name);
  // An action that runs only on removal finds the folder still there, before RemoveFiles.
  auto condition = package.conditions.find(action.name);
  bool onRemovalOnly = condition != package.conditions.end() &&
                       condition->second.find(L"REMOVE") != std::wstring::npos;
  if (package.componentDirectories.count(folder) && installFiles >= 0 && at >= 0 &&
      at < installFiles && !onRemovalOnly) {
    findings.Warning(action.name, L"the configuration file goes into [" + folder +
                                      L"], a folder the package creates, but the action runs at " +
                                      std::to_wstring(at) + L", before InstallFiles (" +
                                      std::to_wstring(installFiles) + L")");
  }
}

void CheckAction(MSIHANDLE database, const Package& package, const CustomAction& action,
                 Findings& findings) {
  if (!(action.type & kInScript)) {
    findings.Error(action.name, L"it is not deferred (Execute=\"deferred\"), so its action data"
                                L" is empty");
  }
  bool sequencedBefore = false;
  const CustomAction* setter = ActionDataSetter(package, action, sequencedBefore);
  if (setter == nullptr) {
    findings.Error(action.name, L"no property-setting action (type 51) sets the property " +
                                    action.name + L", so its action data is empty");
  } else if (!sequencedBefore) {
    findings.Error(action.name, L"no property-setting action for it is sequenced before it in"
                                L" InstallExecuteSequence, so its action data is empty");
  }
  CheckSequence(package, action, findings);
  CheckBinary(database, action, findings);
  if (setter != nullptr) CheckActionData(package, action, *setter, findings);
  auto allUsers = package.properties.find(L"ALLUSERS");
  bool perMachine = allUsers != package.properties.end() && allUsers->second == L"1";
  if (perMachine && (action.type & kInScript) && !(action.type & kNoImpersonate)) {
    findings.Warning(action.name, L"it runs impersonated (Impersonate=\"yes\"): in a per-machine"
                                  L" package it runs without elevation");
  }
}

}  // namespace

int CheckPackage(const wchar_t* path) {
  MSIHANDLE opened = 0;
  if (MsiOpenDatabaseW(path, MSIDBOPEN_READONLY, &opened) != ERROR_SUCCESS) {
    PrintError(std::wstring(L"custact-check: cannot open ") + path + L" as a package");
    return kNotAPackage;
  }
  UniqueMsiHandle database(opened);
  Package package = ReadPackage(database.Get());
  Findings findings;
  int checked = 0;
  for (const CustomAction& action : package.actions) {
    if ((action.type & kTypeMask) != kDllInBinary || action.target != kEntry) continue;
    ++checked;
    CheckAction(database.Get(), package, action, findings);
  }
  PrintLine(std::to_wstring(checked) + L" custom action(s) call " + kEntry);
  return findings.Summary();
}
