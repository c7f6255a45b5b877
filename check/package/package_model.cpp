#include "package/package_model.h"

#include <algorithm>
#include <climits>

#include "core/pe_image.h"
#include "entry/entry.h"

namespace {

// A custom-action DLL is a few KiB; nothing a package needs comes near this.
constexpr size_t kBinaryCap = 64u << 20;

// The folders into which other users than administrators can write.
constexpr const wchar_t* kUserWritable[] = {L"TempFolder",         L"AppDataFolder",
                                            L"LocalAppDataFolder", L"PersonalFolder",
                                            L"DesktopFolder",      L"CommonAppDataFolder"};

std::wstring Folder(std::wstring path) {
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return FoldedPath(path);
}

WORD MachineOfTemplate(const std::wstring& platform) {
  if (platform == L"Intel") return IMAGE_FILE_MACHINE_I386;
  if (platform == L"x64" || platform == L"AMD64") return IMAGE_FILE_MACHINE_AMD64;
  if (platform == L"Arm64") return IMAGE_FILE_MACHINE_ARM64;
  return 0;
}

void ReadActions(const EngineSession& session, PackageModel& package) {
  for (auto& row :
       session.Rows(L"SELECT `Action`, `Type`, `Source`, `Target` FROM `CustomAction`", 4)) {
    package.actions[row[0]] = {row[0], _wtoi(row[1].c_str()), row[2], row[3]};
  }
  for (auto& row :
       session.Rows(L"SELECT `Action`, `Sequence`, `Condition` FROM `InstallExecuteSequence`", 3)) {
    SequenceRow entry{row[0], _wtoi(row[1].c_str()), row[2]};
    package.sequence.push_back(entry);
    package.sequenced[entry.action] = entry;
  }
  std::stable_sort(
      package.sequence.begin(), package.sequence.end(),
      [](const SequenceRow& a, const SequenceRow& b) { return a.sequence < b.sequence; });
}

void FindManagedActions(const EngineSession& session, PackageModel& package) {
  std::map<std::wstring, std::vector<unsigned char>> binaries;
  std::set<std::wstring> tooLarge;
  for (auto& named : package.actions) {
    const CustomActionRow& row = named.second;
    if ((row.type & kActionKindMask) != kDllInBinary) continue;
    auto binary = binaries.find(row.source);
    if (binary == binaries.end()) {
      bool cut = false;
      binary = binaries.emplace(row.source, session.BinaryData(row.source, kBinaryCap, cut)).first;
      if (cut) {
        binary->second.clear();
        tooLarge.insert(row.source);
      }
    }
    std::string entry(row.target.begin(), row.target.end());
    ImageFacts ours = InspectImage(binary->second, kEntryPointName);
    bool binaryIsOurs = ours.isImage && ours.isDll && ours.hasExport;
    bool namesOurEntry = row.target == std::wstring(std::begin(kEntryPointName), std::end(kEntryPointName) - 1);
    if (!binaryIsOurs && !namesOurEntry) continue;
    ManagedAction action;
    action.row = row;
    action.binaryIsOurs = binaryIsOurs;
    action.binaryTooLarge = tooLarge.count(row.source) > 0;
    action.entryExported =
        namesOurEntry ? binaryIsOurs : InspectImage(binary->second, entry.c_str()).hasExport;
    action.machine = ours.machine;
    package.managed.push_back(action);
  }
}

// The machine's folders are the properties the engine set when it opened the session.
std::set<std::wstring> MachineDirectories(const EngineSession& session,
                                          const std::vector<std::wstring>& directories) {
  std::set<std::wstring> machine{L"TARGETDIR"};
  for (const std::wstring& directory : directories) {
    if (!session.Property(directory).empty()) machine.insert(directory);
  }
  return machine;
}

int SequenceNumber(const PackageModel& package, const wchar_t* action) {
  const SequenceRow* row = SequenceOf(package, action);
  return row == nullptr ? 0 : row->sequence;
}

void AddMade(PackageModel& package, const std::wstring& path, const wchar_t* creator,
             const wchar_t* remover) {
  int createdAt = SequenceNumber(package, creator);
  int removedAt = SequenceNumber(package, remover);
  for (PackageFolder& folder : package.made) {
    if (folder.path != path) continue;
    if (createdAt > 0 && (folder.createdAt == 0 || createdAt < folder.createdAt)) {
      folder.createdAt = createdAt;
      folder.createdBy = creator;
    }
    if (removedAt > folder.removedAt) {
      folder.removedAt = removedAt;
      folder.removedBy = remover;
    }
    return;
  }
  package.made.push_back(
      {path, createdAt, createdAt > 0 ? creator : L"", removedAt, removedAt > 0 ? remover : L""});
}

void ReadFolders(const EngineSession& session, const std::set<std::wstring>& machine,
                 PackageModel& package) {
  std::map<std::wstring, std::wstring> paths;
  for (auto& row : session.Rows(L"SELECT `Directory` FROM `Directory`", 1)) {
    std::wstring path = Folder(session.TargetPath(row[0]));
    paths[row[0]] = path;
    if (machine.count(row[0])) {
      package.machineFolders.insert(path);
    } else {
      package.declared.push_back(path);
    }
  }
  std::map<std::wstring, std::wstring> installed;  // component: its folder's path
  for (auto& row : session.Rows(L"SELECT `Component`, `Directory_` FROM `Component`", 2)) {
    if (session.ComponentAction(row[0]) == INSTALLSTATE_LOCAL) installed[row[0]] = paths[row[1]];
  }
  for (auto& row : session.Rows(L"SELECT `Component_`, `FileName` FROM `File`", 2)) {
    auto component = installed.find(row[0]);
    if (component == installed.end()) continue;
    std::wstring name = row[1].substr(row[1].find(L'|') + 1);  // short|long, or long alone
    package.files.insert(component->second + FoldedPath(name));
    AddMade(package, component->second, L"InstallFiles", L"RemoveFiles");
  }
  for (auto& row : session.Rows(L"SELECT `Directory_`, `Component_` FROM `CreateFolder`", 2)) {
    if (installed.count(row[1]))
      AddMade(package, paths[row[0]], L"CreateFolders", L"RemoveFolders");
  }
}

}  // namespace

std::wstring FoldedPath(const std::wstring& path) {
  std::wstring folded = path;
  if (!folded.empty()) CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  for (wchar_t& unit : folded) {
    if (unit == L'/') unit = L'\\';
  }
  return folded;
}

const SequenceRow* SequenceOf(const PackageModel& package, const std::wstring& action) {
  auto found = package.sequenced.find(action);
  return found == package.sequenced.end() ? nullptr : &found->second;
}

PackageModel ReadPackage(const EngineSession& session) {
  PackageModel package;
  ReadActions(session, package);
  FindManagedActions(session, package);
  // Listed in the order they run.
  auto order = [&](const ManagedAction& action) {
    const SequenceRow* row = SequenceOf(package, action.row.name);
    return row == nullptr ? INT_MAX : row->sequence;
  };
  std::stable_sort(
      package.managed.begin(), package.managed.end(),
      [&](const ManagedAction& a, const ManagedAction& b) { return order(a) < order(b); });
  std::vector<std::wstring> directories;
  for (auto& row : session.Rows(L"SELECT `Directory` FROM `Directory`", 1))
    directories.push_back(row[0]);
  std::set<std::wstring> machine = MachineDirectories(session, directories);
  package.costingFailed = session.RunCosting();
  ReadFolders(session, machine, package);
  for (const wchar_t* property : kUserWritable) {
    std::wstring path = session.Property(property);
    if (!path.empty()) package.userWritable.emplace_back(property, Folder(path));
  }
  for (auto& row : session.Rows(L"SELECT `Feature` FROM `Feature`", 1))
    package.features.push_back(row[0]);
  std::wstring allUsers = session.Property(L"ALLUSERS");
  package.perMachine = allUsers == L"1" || allUsers == L"2";
  std::wstring summary = session.Template();
  package.templatePlatform = summary.substr(0, summary.find(L';'));
  package.templateMachine = MachineOfTemplate(package.templatePlatform);
  return package;
}
