#pragma once

#include <string>
#include <vector>

// Whether the action's LoadLibraryW and GetProcAddress would give it ManagedInstall from the
// library at `path`: those very calls, made in a disposable child process with a time limit. The
// library's DllMain runs there, as it will in the action; ManagedInstall is never called.
struct LibraryVerdict {
  bool ready = false;
  std::wstring summary;              // one clause, for the listing
  std::vector<std::wstring> details;  // what was found, a line each, for the chosen library
};

LibraryVerdict JudgeManagedInstaller(const std::wstring& path);
