#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "package/engine_session.h"
#include "package/package_model.h"

// The walk's side of judging the DLLs: private copies of their bytes, in the tool's private
// folder, for the parent to give to the loader and the checksum.

// Where an installed file's bytes are: its cabinet, copied out of the package's streams into the
// private folder or named beside the package; its uncompressed source file; or why they were not
// looked for.
struct InstalledSource {
  std::wstring copy;     // the embedded cabinet's private copy
  std::wstring cabinet;  // the Media row's Cabinet
  std::wstring file;     // the uncompressed file's source, as the engine resolves it
  std::wstring unread;
};

// The private copies of the Binary entries whose DLL is judged, by entry: empty where none could
// be written.
std::map<std::wstring, std::wstring> DllCopies(const EngineSession& session,
                                               const PackageModel& package,
                                               const std::wstring& folder);

// Whether a type-17 action's DLL is an uncompressed file, whose source only costing resolves.
bool HasUncompressedDll(const PackageModel& package);

// The sources of the installed files whose DLL type-17 actions run, by File key. An uncompressed
// one costs the session first, with SourceDir the package's folder (with its closing backslash).
std::map<std::wstring, InstalledSource> InstalledSources(const EngineSession& session,
                                                         const PackageModel& package,
                                                         const std::wstring& folder,
                                                         const std::wstring& packageFolder);
