#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "package/engine_session.h"
#include "package/package_model.h"

// The walk's side of judging the DLLs: private copies of their bytes, in the tool's private
// folder, for the parent to give to the loader and the checksum.

// Where an installed file's bytes are in the package: its cabinet, copied out of the package's
// streams into the private folder or named beside the package; or why they were not looked for.
struct InstalledSource {
  std::wstring copy;     // the embedded cabinet's private copy
  std::wstring cabinet;  // the Media row's Cabinet
  std::wstring unread;
};

// The private copies of the Binary entries whose DLL is judged, by entry: empty where none could
// be written.
std::map<std::wstring, std::wstring> DllCopies(const EngineSession& session,
                                               const PackageModel& package,
                                               const std::wstring& folder);

// The sources of the installed files whose DLL type-17 actions run, by File key.
std::map<std::wstring, InstalledSource> InstalledSources(const EngineSession& session,
                                                         const PackageModel& package,
                                                         const std::wstring& folder);
