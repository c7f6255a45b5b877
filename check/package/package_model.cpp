/*
 * Turns a Windows Installer package's tables into a PackageModel and, for one scenario, works out
 * where its folders lie, which actions make or remove them and who can write there. ReadPackage
 * comes first: it fills the action map and the sequences, from which the actions that run the DLL
 * are then picked and put in running order. MachineDirectories needs that model's directory list,
 * and ReadFolders takes both results with a session that has been costed. Paths are kept as folded
 * strings, folders with a closing backslash, so that they can be joined and compared as plain
 * text.
 */
#include "package/package_model.h"

#include <algorithm>
#include <climits>

#include "core/basics.h"
#include "core/pe_image.h"
#include "core/text_bridge.h"
#include "entry/entry.h"

namespace {

// The folders users other than administrators can write, as the session names them.
constexpr const wchar_t* kUserWritable[] = {
    L"TempFolder",     L"CommonAppDataFolder", L"AppDataFolder",   L"LocalAppDataFolder",
    L"PersonalFolder", L"DesktopFolder",       L"FavoritesFolder", L"MyPicturesFolder",
    L"NetHoodFolder",  L"PrintHoodFolder",     L"RecentFolder",    L"SendToFolder"};
// Below a drive's root, the folders only administrators make.
constexpr const wchar_t* kAdminFolders[] = {L"WindowsFolder", L"ProgramFilesFolder",
                                            L"ProgramFiles64Folder"};
// Spelled as Folder would return them, in lower case with a closing backslash, because
// AddSecurityFolders appends them to a drive's root without folding.
constexpr const wchar_t* kAdminFolderNames[] = {L"windows\\", L"program files\\",
                                                L"program files (x86)\\"};
// The folders every Windows has, and those only 64-bit Windows has, where a 32-bit package may
// also run on 32-bit Windows.
constexpr const wchar_t* kEveryMachine[] = {L"WindowsFolder", L"SystemFolder",
                                            L"ProgramFilesFolder", L"CommonFilesFolder"};
// AddStandardFolders adds these names only when the package's template is x64 or Arm64.
constexpr const wchar_t* kEvery64BitMachine[] = {L"System64Folder", L"ProgramFiles64Folder",
                                                 L"CommonFiles64Folder"};
// Of those, the ones in which only products' installs make folders: a clean machine has none
// but its own.
constexpr const wchar_t* kInstallRoots[] = {L"ProgramFilesFolder", L"CommonFilesFolder",
                                            L"ProgramFiles64Folder", L"CommonFiles64Folder"};

// The standard actions an InstallExecuteSequence or AdminExecuteSequence may name.
constexpr const wchar_t* kStandardActions[] = {
    L"AllocateRegistrySpace", L"AppSearch", L"BindImage", L"CCPSearch", L"CostFinalize",
    L"CostInitialize", L"CreateFolders", L"CreateShortcuts", L"DeleteServices",
    L"DisableRollback", L"DuplicateFiles", L"ExecuteAction", L"FileCost",
    L"FindRelatedProducts", L"ForceReboot", L"InstallAdminPackage", L"InstallExecute",
    L"InstallExecuteAgain", L"InstallFiles", L"InstallFinalize", L"InstallInitialize",
    L"InstallODBC", L"InstallServices", L"InstallSFPCatalogFile", L"InstallValidate",
    L"IsolateComponents", L"LaunchConditions", L"MigrateFeatureStates", L"MoveFiles",
    L"MsiConfigureServices", L"MsiPublishAssemblies", L"MsiUnpublishAssemblies", L"PatchFiles",
    L"ProcessComponents", L"PublishComponents", L"PublishFeatures", L"PublishProduct",
    L"RegisterClassInfo", L"RegisterComPlus", L"RegisterExtensionInfo", L"RegisterFonts",
    L"RegisterMIMEInfo", L"RegisterProduct", L"RegisterProgIdInfo", L"RegisterTypeLibraries",
    L"RegisterUser", L"RemoveDuplicateFiles", L"RemoveEnvironmentStrings",
    L"RemoveExistingProducts", L"RemoveFiles", L"RemoveFolders", L"RemoveIniValues",
    L"RemoveODBC", L"RemoveRegistryValues", L"RemoveShortcuts", L"ResolveSource",
    L"RMCCPSearch", L"ScheduleReboot", L"SelfRegModules", L"SelfUnregModules",
    L"SetODBCFolders", L"StartServices", L"StopServices", L"UnpublishComponents",
    L"UnpublishFeatures", L"UnregisterClassInfo", L"UnregisterComPlus",
    L"UnregisterExtensionInfo", L"UnregisterFonts", L"UnregisterMIMEInfo",
    L"UnregisterProgIdInfo", L"UnregisterTypeLibraries", L"ValidateProductID",
    L"WriteEnvironmentStrings", L"WriteIniValues", L"WriteRegistryValues"};

// A CustomAction row no engine runs: a type of no kind, or a DLL or setter without its source
// or target. A damaged table reads so.
bool IsRunnable(const CustomActionRow& row) {
  // The mask drops the option bits first, so a deferred, no-impersonate DLL action of type 3073
  // (0xC01) is judged as kind 1. The low three bits of the kind then say what runs, the upper ones
  // where it comes from.
  int kind = row.type & kActionKindMask;
  int code = kind & 0x07;
  // Bit 0x08 belongs to no kind, and the codes 0 and 4 name nothing that can run.
  if ((kind & 0x08) || code == 0 || code == 4) return false;
  bool dll = kind == kDllInBinary || kind == kDllInFile;
  if (dll && (row.source.empty() || row.target.empty())) return false;
  // A setter needs only its source, the property or directory it sets. An empty target passes,
  // since setting an empty value is legitimate.
  return !((kind == kSetProperty || kind == kSetDirectory) && row.source.empty());
}

// The actions of the sequence the engine cannot run: neither standard nor a runnable row of the
// package's CustomAction table.
void FindUnknownActions(const std::vector<SequenceRow>& sequence, PackageModel& package) {
  // unknownActions grows with each call, so an action that both checked sequences name is entered
  // twice.
  std::set<std::wstring> standard(std::begin(kStandardActions), std::end(kStandardActions));
  for (const SequenceRow& row : sequence) {
    // The CustomAction table is asked before the standard names: a row that bears a standard
    // action's name is judged by its own type, source and target.
    auto custom = package.actions.find(row.action);
    bool runnable = custom == package.actions.end() ? standard.count(row.action) > 0
                                                    : IsRunnable(custom->second);
    if (!runnable) package.unknownActions.push_back(row.action);
  }
}

// Gives a folder the one form the model compares: "C:\App" becomes "c:\app\". An empty path stays
// empty, so an unresolved folder does not turn into a root.
std::wstring Folder(std::wstring path) {
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return FoldedPath(path);
}

// The match is exact, letter case included. Any other platform, the empty one too, gives 0, which
// AddStandardFolders treats as not 64-bit.
WORD MachineOfTemplate(const std::wstring& platform) {
  if (platform == L"Intel") return IMAGE_FILE_MACHINE_I386;
  if (platform == L"x64" || platform == L"AMD64") return IMAGE_FILE_MACHINE_AMD64;
  if (platform == L"Arm64") return IMAGE_FILE_MACHINE_ARM64;
  return 0;
}

// Rows come back by sequence number, which SequenceOf's callers and the listing order build on.
// Text that is no number reads as 0 and so sorts before the positive numbers.
std::vector<SequenceRow> ReadSequence(const EngineSession& session, const wchar_t* table) {
  std::vector<SequenceRow> sequence;
  for (auto& row : session.Rows(table, {L"Action", L"Sequence", L"Condition"}))
    sequence.push_back({row[0], _wtoi(row[1].c_str()), row[2]});
  // The sort is stable so that rows with the same number keep the order in which the session gave
  // them.
  std::stable_sort(
      sequence.begin(), sequence.end(),
      [](const SequenceRow& a, const SequenceRow& b) { return a.sequence < b.sequence; });
  return sequence;
}

// Must run before FindManagedActions, which walks package.actions. Throws UnreadableTable when
// InstallExecuteSequence has no rows, so no later step sees a package without one.
void ReadActions(const EngineSession& session, PackageModel& package) {
  for (auto& row : session.Rows(L"CustomAction", {L"Action", L"Type", L"Source", L"Target"})) {
    int type = _wtoi(row[1].c_str());
    package.actions[row[0]] = {row[0], type, row[2], row[3]};
    // A type 51 action's source is the name of the property it sets. ReadProperties later adds the
    // Property table's names to the same set.
    if ((type & kActionKindMask) == kSetProperty) package.authored.insert(row[2]);
  }
  package.sequence = ReadSequence(session, L"InstallExecuteSequence");
  package.adminSequence = ReadSequence(session, L"AdminExecuteSequence");
  package.uiSequence = ReadSequence(session, L"InstallUISequence");
  // Without it the engine installs nothing: no product's package, or a damaged one.
  if (package.sequence.empty()) throw UnreadableTable{L"InstallExecuteSequence", ERROR_INVALID_TABLE};
  // The UI sequence is not checked: its rows may also name dialogs, which are in neither list of
  // actions.
  FindUnknownActions(package.sequence, package);
  FindUnknownActions(package.adminSequence, package);
}

// Export names are case-sensitive, so the comparison is exact.
bool NamesTheEntryPoint(const std::wstring& target) { return target == Widen(kEntryPointName); }

// Looks into the DLL's bytes for two separate facts: whether it is the custom-action DLL, known by
// its own export, and whether it exports the name this row's target asks for.
ManagedAction InspectedAction(const CustomActionRow& row, const std::vector<unsigned char>& dll,
                              bool tooLarge) {
  // Export names are narrow strings; taking the target unit by unit leaves an ASCII name
  // unchanged.
  std::string entry(row.target.begin(), row.target.end());
  ImageFacts ours = InspectImage(dll, kEntryPointName);
  ManagedAction action;
  action.row = row;
  action.binaryIsOurs = ours.isImage && ours.isDll && ours.hasExport;
  action.binaryTooLarge = tooLarge;
  // When the target is the DLL's own entry point the first inspection has already answered, so the
  // image is inspected again only for another name.
  action.entryExported =
      NamesTheEntryPoint(row.target) ? action.binaryIsOurs : InspectImage(dll, entry.c_str()).hasExport;
  action.machine = ours.machine;
  return action;
}

// Type 1 actions whose Binary is the DLL or that name its entry point; type 17 actions that name
// it, whose DLL is a file of the package's cabinet.
void FindManagedActions(const EngineSession& session, PackageModel& package) {
  // Several actions may share one Binary row. Each stream is read once and kept here by its name,
  // with the names of those over the cap in tooLarge.
  std::map<std::wstring, std::vector<unsigned char>> binaries;
  std::set<std::wstring> tooLarge;
  for (auto& named : package.actions) {
    const CustomActionRow& row = named.second;
    int kind = row.type & kActionKindMask;
    // The DLL is not opened here, so the target's name alone decides. Both flags are set on that
    // ground and machine stays 0.
    if (kind == kDllInFile && NamesTheEntryPoint(row.target)) {
      ManagedAction action;
      action.row = row;
      action.fromFile = true;
      action.binaryIsOurs = action.entryExported = true;
      package.managed.push_back(action);
      continue;
    }
    if (kind != kDllInBinary) continue;
    auto binary = binaries.find(row.source);
    if (binary == binaries.end()) {
      bool cut = false;
      binary = binaries.emplace(row.source, session.BinaryData(row.source, kBinaryCap, cut)).first;
      if (cut) {
        // Part of an image must not be judged as a whole one, so the bytes are dropped. The empty
        // entry stays in the map, which keeps later actions from reading the stream again.
        binary->second.clear();
        tooLarge.insert(row.source);
      }
    }
    ManagedAction action = InspectedAction(row, binary->second, tooLarge.count(row.source) > 0);
    // Either ground is enough: an action that names the entry point is kept even when its Binary
    // is not the DLL or was too large to read, with the flags telling which.
    if (action.binaryIsOurs || NamesTheEntryPoint(row.target)) package.managed.push_back(action);
  }
}

void ReadFeatures(const EngineSession& session, PackageModel& package) {
  auto rows = session.Rows(L"Feature", {L"Feature", L"Attributes", L"Level"});
  for (auto& row : rows) {
    package.features.push_back(row[0]);
    // Attributes is a set of bits: 24 is 16 + 8 and holds the 16 that forbids leaving the feature
    // out, so that feature is mandatory.
    bool mandatory = _wtoi(row[1].c_str()) & msidbFeatureAttributesUIDisallowAbsent;
    // A package's sole feature cannot be removed alone, and a feature at level 0 is disabled, so
    // neither counts as optional.
    if (rows.size() > 1 && !mandatory && _wtoi(row[2].c_str()) > 0)
      package.optionalFeatures.push_back(row[0]);
  }
}

void ReadProperties(const EngineSession& session, PackageModel& package) {
  for (auto& row : session.Rows(L"AppSearch", {L"Property"})) package.searched.insert(row[0]);
  // An upgrade's ActionProperty goes into both lists: it is set by a search like AppSearch's
  // properties, and upgradeFound also keeps it apart from those.
  for (auto& row : session.Rows(L"Upgrade", {L"ActionProperty"})) {
    package.searched.insert(row[0]);
    package.upgradeFound.push_back(row[0]);
  }
  for (auto& row : session.Rows(L"Property", {L"Property"})) package.authored.insert(row[0]);
}

// 0 stands for an action the sequence does not hold, the same value PackageFolder uses for "no
// action does".
int SequenceNumber(const std::vector<SequenceRow>& sequence, const wchar_t* action) {
  const SequenceRow* row = SequenceOf(sequence, action);
  return row == nullptr ? 0 : row->sequence;
}

// A component's folder: made by `creator` when the scenario installs it, taken away by `remover`
// when it removes it, or there all along. A folder stays while any of its components stays.
// `indices` finds a path's entry in folders.made.
void AddMade(FolderModel& folders, std::map<std::wstring, size_t>& indices,
             const std::vector<SequenceRow>& sequence, const std::wstring& path,
             bool presentBefore, INSTALLSTATE action, const wchar_t* creator,
             const wchar_t* remover) {
  // Called once for each file and each CreateFolder row, so several components, or one component
  // many times, may report the same path; the calls merge into one entry. Only a change to local
  // creates and only a change to absent removes.
  bool creates = !presentBefore && action == INSTALLSTATE_LOCAL;
  bool removes = presentBefore && action == INSTALLSTATE_ABSENT;
  // A component that is neither there nor being installed says nothing about the folder, so no
  // entry is made for it.
  if (!presentBefore && !creates) return;
  auto index = indices.find(path);
  if (index == indices.end()) {
    index = indices.emplace(path, folders.made.size()).first;
    folders.made.push_back({path, false, 0, L"", 0, L""});
  }
  // Taken only after the push_back above, which may move the vector's elements.
  PackageFolder* folder = &folders.made[index->second];
  int createdAt = creates ? SequenceNumber(sequence, creator) : 0;
  // The earliest creator wins: with CreateFolders at 3700 and InstallFiles at 4000 the folder
  // exists from 3700, whichever call comes first. If the sequence lacks the creator, createdAt
  // stays 0.
  if (createdAt > 0 && (folder->createdAt == 0 || createdAt < folder->createdAt)) {
    folder->createdAt = createdAt;
    folder->createdBy = creator;
  }
  if (!presentBefore) return;
  int removedAt = removes ? SequenceNumber(sequence, remover) : 0;
  // The first component that was there sets the removal as it finds it. After that the latest
  // removal wins, 3600 over 3500, because the folder lasts until its last component goes. A
  // component that stays gives 0, and 0 is final: no later call replaces it.
  if (!folder->presentBefore) {
    folder->presentBefore = true;
    folder->removedAt = removedAt;
    folder->removedBy = removedAt > 0 ? remover : L"";
  } else if (removedAt == 0 || (folder->removedAt > 0 && removedAt > folder->removedAt)) {
    folder->removedAt = removedAt;
    folder->removedBy = removedAt > 0 ? remover : L"";
  }
}

void AddSecurityFolders(const EngineSession& session, FolderModel& folders) {
  for (const wchar_t* property : kUserWritable) {
    std::wstring path = session.Property(property);
    if (!path.empty())
      folders.userWritable.emplace_back(L"[" + std::wstring(property) + L"]", Folder(path));
  }
  // Windows' own Temp folder is writable by ordinary users though its parent is not. Folder has
  // already closed the parent with a backslash, so the name can be appended directly.
  std::wstring windows = session.Property(L"WindowsFolder");
  if (!windows.empty())
    folders.userWritable.emplace_back(L"[WindowsFolder]Temp", Folder(windows) + L"temp\\");
  for (const wchar_t* variable : {L"TEMP", L"TMP"}) {
    wchar_t value[MAX_PATH] = L"";
    // The call returns 0 for a variable that is unset or empty, and the size needed when the value
    // does not fit. Either way there is no usable path and the variable is skipped.
    DWORD length = GetEnvironmentVariableW(variable, value, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
      folders.userWritable.emplace_back(L"%" + std::wstring(variable) + L"%", Folder(value));
  }
  for (const wchar_t* property : kAdminFolders) {
    std::wstring path = session.Property(property);
    if (!path.empty()) folders.adminFolders.insert(Folder(path));
  }
  // The session resolves these folders for this machine's drives only, so the usual names are
  // added under every letter from a to z. The set drops those that are already there.
  for (const wchar_t* name : kAdminFolderNames) {
    for (wchar_t drive = L'a'; drive <= L'z'; ++drive)
      folders.adminFolders.insert(std::wstring(1, drive) + L":\\" + name);
  }
}

// The standard folders every machine of the package's platform has, as this session resolves
// them.
void AddStandardFolders(const EngineSession& session, const PackageModel& package,
                        FolderModel& folders) {
  std::set<std::wstring> names(std::begin(kEveryMachine), std::end(kEveryMachine));
  // A 32-bit or unrecognised template gets only the folders that 32-bit Windows has too.
  if (package.templateMachine == IMAGE_FILE_MACHINE_AMD64 ||
      package.templateMachine == IMAGE_FILE_MACHINE_ARM64)
    names.insert(std::begin(kEvery64BitMachine), std::end(kEvery64BitMachine));
  for (const std::wstring& name : names) {
    std::wstring path = session.Property(name);
    if (path.empty()) continue;
    folders.machineFolders.insert(Folder(path));
    // An install root is entered in both sets, so installRoots is always a part of machineFolders.
    if (std::find(std::begin(kInstallRoots), std::end(kInstallRoots), name) !=
        std::end(kInstallRoots))
      folders.installRoots.insert(Folder(path));
  }
}

}  // namespace

// Adds no closing backslash, so it also suits file names; Folder is the form for directories.
std::wstring FoldedPath(const std::wstring& path) {
  std::wstring folded = Lowered(path);
  for (wchar_t& unit : folded) {
    if (unit == L'/') unit = L'\\';
  }
  return folded;
}

// Compares names exactly and returns the first match. The pointer leads into the caller's vector
// and lasts only while that vector is unchanged.
const SequenceRow* SequenceOf(const std::vector<SequenceRow>& sequence,
                              const std::wstring& action) {
  for (const SequenceRow& row : sequence) {
    if (row.action == action) return &row;
  }
  return nullptr;
}

// Ask before costing: costing gives the package's own directories their property values too, and
// they would then pass for the machine's. TARGETDIR is counted whether or not it has a value.
std::set<std::wstring> MachineDirectories(const EngineSession& session,
                                          const PackageModel& package) {
  std::set<std::wstring> machine{L"TARGETDIR"};
  for (const std::wstring& directory : package.directories) {
    if (!session.Property(directory).empty()) machine.insert(directory);
  }
  return machine;
}

FolderModel ReadFolders(const EngineSession& session, const PackageModel& package,
                        const std::set<std::wstring>& machineDirectories,
                        const std::set<std::wstring>& present,
                        const std::vector<SequenceRow>& sequence, const FolderAsked& asking) {
  FolderModel folders;
  std::map<std::wstring, std::wstring> paths;
  for (const std::wstring& directory : package.directories) {
    asking(directory);
    std::wstring path = Folder(session.TargetPath(directory));
    paths[directory] = path;
    // Each directory goes to one side only, the machine's folders or the package's own, as
    // MachineDirectories found before.
    if (machineDirectories.count(directory)) {
      folders.machineFolders.insert(path);
    } else {
      folders.declared.push_back(path);
    }
  }
  std::map<std::wstring, INSTALLSTATE> actions;
  std::map<std::wstring, std::wstring> folderOf;
  std::map<std::wstring, size_t> indices;
  for (const ComponentRow& component : package.components) {
    actions[component.name] = session.ComponentAction(component.name);
    folderOf[component.name] = paths[component.directory];
  }
  for (const FileRow& file : package.files) {
    bool before = present.count(file.component) > 0;
    // A file whose component has no row gets a zero state here, which is neither local nor absent,
    // so it adds nothing unless `present` names that component.
    INSTALLSTATE action = actions[file.component];
    // Files of a component being removed are included, since they are on the machine when the
    // sequence starts.
    if (before || action == INSTALLSTATE_LOCAL) {
      folders.files.insert(folderOf[file.component] + FoldedPath(file.name));
      folders.fileFolders[file.key] = folderOf[file.component];
    }
    AddMade(folders, indices, sequence, folderOf[file.component], before, action,
            L"InstallFiles", L"RemoveFiles");
  }
  // A component's folder enters `made` only through a file or a CreateFolder row; one with neither
  // leaves no entry.
  for (auto& created : package.createFolders) {
    AddMade(folders, indices, sequence, paths[created.first],
            present.count(created.second) > 0, actions[created.second], L"CreateFolders",
            L"RemoveFolders");
  }
  AddStandardFolders(session, package, folders);
  AddSecurityFolders(session, folders);
  return folders;
}

PackageModel ReadPackage(const EngineSession& session) {
  PackageModel package;
  ReadActions(session, package);
  FindManagedActions(session, package);
  // Listed in the order they run.
  auto order = [&](const ManagedAction& action) {
    // An action that InstallExecuteSequence does not hold, such as one only the administrative
    // sequence runs, sorts to the end.
    const SequenceRow* row = SequenceOf(package.sequence, action.row.name);
    return row == nullptr ? INT_MAX : row->sequence;
  };
  std::stable_sort(
      package.managed.begin(), package.managed.end(),
      [&](const ManagedAction& a, const ManagedAction& b) { return order(a) < order(b); });
  for (auto& row : session.Rows(L"Directory", {L"Directory"})) package.directories.push_back(row[0]);
  for (auto& row : session.Rows(L"Component", {L"Component", L"Directory_"}))
    package.components.push_back({row[0], row[1]});
  for (auto& row : session.Rows(L"FeatureComponents", {L"Feature_", L"Component_"}))
    package.featureComponents.emplace_back(row[0], row[1]);
  // FileName is "short|long" or a single name. "README~1.TXT|readme-first.txt" has its bar at 12,
  // so the long name starts at 13 and the short one is the first 12 units. Without a bar, find
  // gives npos, npos + 1 wraps to 0, and both names are the whole text.
  for (auto& row :
       session.Rows(L"File", {L"File", L"Component_", L"FileName", L"Attributes", L"Sequence"})) {
    package.files.push_back({row[0], row[1], row[2].substr(row[2].find(L'|') + 1),
                             row[2].substr(0, row[2].find(L'|')), _wtoi(row[3].c_str()),
                             _wtoi(row[4].c_str())});
  }
  for (auto& row : session.Rows(L"Media", {L"LastSequence", L"Cabinet"}))
    package.media.push_back({_wtoi(row[0].c_str()), row[1]});
  // A file lies on the first media whose LastSequence reaches its own Sequence: with rows ending
  // at 10 and 25, file 12 is on the second. That lookup needs the rows in ascending order.
  std::sort(package.media.begin(), package.media.end(),
            [](const MediaRow& a, const MediaRow& b) { return a.lastSequence < b.lastSequence; });
  for (auto& row : session.Rows(L"CreateFolder", {L"Directory_", L"Component_"}))
    package.createFolders.emplace_back(row[0], row[1]);
  // A .NET assembly (Attributes 0 or empty) with no File_Application goes to the global
  // assembly cache, not to its component's folder.
  for (auto& row : session.Rows(L"MsiAssembly", {L"Component_", L"File_Application", L"Attributes"})) {
    if (row[1].empty() && row[2] != L"1") package.cacheAssemblies.insert(row[0]);
  }
  ReadFeatures(session, package);
  ReadProperties(session, package);
  // The value is the session's at this moment; an empty or other value means a per-user install.
  std::wstring allUsers = session.Property(L"ALLUSERS");
  package.perMachine = allUsers == L"1" || allUsers == L"2";
  // The template reads "platform;languages", so "x64;1033" gives "x64". Without a semicolon the
  // whole text is taken as the platform.
  std::wstring summary = session.Template();
  package.templatePlatform = summary.substr(0, summary.find(L';'));
  package.templateMachine = MachineOfTemplate(package.templatePlatform);
  package.sourceType = session.SourceType();
  return package;
}
