#pragma once

#include <string>
#include <vector>

// Whether the action's LoadLibraryW and GetProcAddress would give it ManagedInstall from the
// library at `path`: those very calls, made in a disposable child process with a time limit. The
// library's DllMain runs there, as it will in the action; ManagedInstall is never called.
struct LibraryReadiness {
  bool ready = false;
  bool endsTheServer = false;        // a crash or a hang, not a result of 1
  std::wstring summary;              // one clause, for the listing
  std::vector<std::wstring> details;  // what was found, a line each, for the chosen library
};

LibraryReadiness JudgeManagedInstaller(const std::wstring& path);
