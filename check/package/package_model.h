#pragma once

#include <windows.h>

#include <msidefs.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "package/engine_session.h"

// The most of a Binary stream that is read: a custom-action DLL is a few KiB, and nothing a
// package needs comes near this.
constexpr size_t kBinaryCap = 64u << 20;

// The CustomAction table's Type: the kind in the low six bits (source and target), then the
// options, as the platform's msidefs.h names them.
constexpr int kActionKindMask = 0x3F;
constexpr int kDllInBinary = msidbCustomActionTypeDll | msidbCustomActionTypeBinaryData;
constexpr int kDllInFile = msidbCustomActionTypeDll | msidbCustomActionTypeSourceFile;
constexpr int kSetProperty = msidbCustomActionTypeTextData | msidbCustomActionTypeProperty;
constexpr int kSetDirectory = msidbCustomActionTypeTextData | msidbCustomActionTypeDirectory;
// Without InScript, these bits say when an immediate action runs (firstSequence and the like).
constexpr int kSchedulingMask = msidbCustomActionTypeClientRepeat;
constexpr int kReturnMask = msidbCustomActionTypeContinue | msidbCustomActionTypeAsync;

struct CustomActionRow {
  std::wstring name;
  int type = 0;
  std::wstring source;
  std::wstring target;
};

struct SequenceRow {
  std::wstring action;
  int sequence = 0;
  std::wstring condition;
};

// A folder a scenario makes or takes away: the actions that do, by sequence number (0 when no
// action of the package does), and whether it is there before the sequence starts.
struct PackageFolder {
  std::wstring path;  // folded, with a closing backslash
  bool presentBefore = false;
  int createdAt = 0;
  std::wstring createdBy;
  int removedAt = 0;
  std::wstring removedBy;
};

// A custom action that runs the custom-action DLL: type 1 from the Binary table, or type 17 from
// a file the package installs.
struct ManagedAction {
  CustomActionRow row;
  bool fromFile = false;        // type 17: the DLL is the installed file `row.source`
  bool binaryIsOurs = false;    // a DLL that exports LaunchDotNetCustomAction
  bool binaryTooLarge = false;  // over the cap: not read
  bool entryExported = false;   // the DLL exports the DllEntry
  WORD machine = 0;
};

struct ComponentRow {
  std::wstring name;
  std::wstring directory;
};

struct FileRow {
  std::wstring key;
  std::wstring component;
  std::wstring name;       // the long name
  std::wstring shortName;  // the name before "|", or the one name
  int attributes = 0;
  int sequence = 0;  // its place on the media
};

// A Media row: the files up to its LastSequence are in its cabinet ("#name" a stream of the
// package, otherwise a file beside it), or, with none, uncompressed beside the package.
struct MediaRow {
  int lastSequence = 0;
  std::wstring cabinet;
};

// What the judgement needs of the package as its tables hold it, whatever the scenario.
struct PackageModel {
  std::map<std::wstring, CustomActionRow> actions;
  std::vector<SequenceRow> sequence;       // InstallExecuteSequence, by sequence number
  std::vector<SequenceRow> adminSequence;  // AdminExecuteSequence, by sequence number
  std::vector<SequenceRow> uiSequence;     // InstallUISequence, by sequence number
  std::vector<ManagedAction> managed;
  std::vector<std::wstring> unknownActions;  // sequenced, neither standard nor in CustomAction
  std::vector<std::wstring> features;
  std::vector<std::wstring> optionalFeatures;  // those a user may remove alone
  std::vector<ComponentRow> components;
  std::vector<std::pair<std::wstring, std::wstring>> featureComponents;  // feature, component
  std::vector<FileRow> files;
  std::vector<MediaRow> media;  // by LastSequence
  std::vector<std::pair<std::wstring, std::wstring>> createFolders;  // directory, component
  std::set<std::wstring> cacheAssemblies;  // components whose .NET assembly goes to the GAC
  std::vector<std::wstring> directories;
  std::set<std::wstring> searched;        // properties a search on the target machine sets
  std::vector<std::wstring> upgradeFound;  // properties FindRelatedProducts sets
  std::set<std::wstring> authored;        // the Property table's and the setters' properties
  bool perMachine = false;
  std::wstring templatePlatform;
  WORD templateMachine = 0;
  int sourceType = 0;  // the summary's word count
};

// Where the files and folders of one scenario are, as its session resolves them.
struct FolderModel {
  std::vector<PackageFolder> made;        // the folders the scenario's components are in
  std::vector<std::wstring> declared;     // folded paths of the package's own folders
  std::set<std::wstring> machineFolders;  // folded paths the machine has whatever the package does
  std::set<std::wstring> files;           // folded paths of the files it installs or has
  std::map<std::wstring, std::wstring> fileFolders;  // the same files' keys: their folders
  std::vector<std::pair<std::wstring, std::wstring>> userWritable;  // what, folded path
  std::set<std::wstring> adminFolders;  // folded folders below a drive's root users cannot make
  std::set<std::wstring> installRoots;  // machine folders where only installs make folders
};

// Reads the package's tables through the session.
PackageModel ReadPackage(const EngineSession& session);

// Reads the folders of the session as it stands, after costing: `present` are the components on
// the machine before the sequence starts; `sequence` gives the places of the actions that make
// and remove. `asking` hears of each folder before its path is asked: Wine's engine can crash
// there on what costing left.
using FolderAsked = std::function<void(const std::wstring& directory)>;
FolderModel ReadFolders(const EngineSession& session, const PackageModel& package,
                        const std::set<std::wstring>& machineDirectories,
                        const std::set<std::wstring>& present,
                        const std::vector<SequenceRow>& sequence, const FolderAsked& asking);

// The directories whose property the engine set when it opened the session.
std::set<std::wstring> MachineDirectories(const EngineSession& session,
                                          const PackageModel& package);

// The action's row in the sequence, or null.
const SequenceRow* SequenceOf(const std::vector<SequenceRow>& sequence, const std::wstring& action);

// Windows compares paths without letter case.
std::wstring FoldedPath(const std::wstring& path);
