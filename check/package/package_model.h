#pragma once

#include <windows.h>

#include <msidefs.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "package/engine_session.h"

// The CustomAction table's Type: the kind in the low six bits (source and target), then the
// options, as the platform's msidefs.h names them.
constexpr int kActionKindMask = 0x3F;
constexpr int kDllInBinary = msidbCustomActionTypeDll | msidbCustomActionTypeBinaryData;
constexpr int kSetProperty = msidbCustomActionTypeTextData | msidbCustomActionTypeProperty;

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

// A folder the package makes: the actions that make it and take it away, by sequence number (0
// when no action of the package does).
struct PackageFolder {
  std::wstring path;  // folded, with a closing backslash
  int createdAt = 0;
  std::wstring createdBy;
  int removedAt = 0;
  std::wstring removedBy;
};

// A type-1 custom action whose Binary is the custom-action DLL, or that names its entry point.
struct ManagedAction {
  CustomActionRow row;
  bool binaryIsOurs = false;    // a DLL that exports LaunchDotNetCustomAction
  bool binaryTooLarge = false;  // over the cap: not read
  bool entryExported = false;   // the DLL exports the DllEntry
  WORD machine = 0;
};

// What the judgement needs of the package, read through the engine after costing.
struct PackageModel {
  std::map<std::wstring, CustomActionRow> actions;
  std::vector<SequenceRow> sequence;  // InstallExecuteSequence, by sequence number
  std::map<std::wstring, SequenceRow> sequenced;
  std::vector<ManagedAction> managed;
  std::vector<PackageFolder> made;        // the folders the package makes
  std::vector<std::wstring> declared;     // folded paths of the package's own folders
  std::set<std::wstring> machineFolders;  // folded paths the machine has whatever the package does
  std::set<std::wstring> files;           // folded paths of the files it installs
  std::vector<std::pair<std::wstring, std::wstring>> userWritable;  // folder property, folded path
  std::vector<std::wstring> features;
  bool perMachine = false;
  std::wstring templatePlatform;
  WORD templateMachine = 0;
  std::vector<std::wstring> costingFailed;
};

// Reads the package through the session and runs the engine's costing on the way.
PackageModel ReadPackage(const EngineSession& session);

// The action's row in InstallExecuteSequence, or null.
const SequenceRow* SequenceOf(const PackageModel& package, const std::wstring& action);

// Windows compares paths without letter case.
std::wstring FoldedPath(const std::wstring& path);
