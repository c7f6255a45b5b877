#pragma once

#include <string>
#include <vector>

// Whether the action's LoadLibraryW and GetProcAddress would give it ManagedInstall from the
// library at `path`, asked of the loader without running any of the library's code.
struct LibraryVerdict {
  bool ready = false;
  std::wstring summary;              // one clause, for the listing
  std::vector<std::wstring> details;  // what was found, a line each, for the chosen library
};

LibraryVerdict JudgeManagedInstaller(const std::wstring& path);
