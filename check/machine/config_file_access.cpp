#include "machine/config_file_access.h"

#include <windows.h>

#include "core/path_form.h"
#include "core/text_bridge.h"

namespace {

// The path as the server would open it: from its current directory, and from the root of a drive
// on which it has none.
std::wstring FromServerDirectory(const std::wstring& path, const std::wstring& directory) {
  if (IsFullyQualified(path)) return path;
  if (!path.empty() && IsPathSeparator(path[0])) return directory.substr(0, 2) + path;
  if (path.size() >= 2 && path[1] == L':') {
    bool sameDrive = (path[0] | 0x20) == (directory[0] | 0x20);  // drive letters are ASCII
    return sameDrive ? directory + L"\\" + path.substr(2) : path.substr(0, 2) + L"\\" + path.substr(2);
  }
  return directory + L"\\" + path;
}

bool IsDirectory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}


// What CreateFileW with CREATE_ALWAYS and FILE_ATTRIBUTE_NORMAL does with what is at `path`; empty
// when it would create or overwrite the file.
std::wstring Refusal(const std::wstring& path, std::wstring& existing) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    size_t separator = path.find_last_of(L"\\/");
    std::wstring folder = path.substr(0, separator + 1);
    if (!IsDirectory(folder)) return L"its folder " + Quoted(folder) + L" does not exist";
    existing = L"its folder exists";
    return L"";
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return L"it names a folder";
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    return L"an existing read-only file, which CREATE_ALWAYS may not overwrite";
  }
  if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
    return std::wstring(L"an existing ") +
           (attributes & FILE_ATTRIBUTE_HIDDEN ? L"hidden" : L"system") +
           L" file, which CREATE_ALWAYS with FILE_ATTRIBUTE_NORMAL may not overwrite";
  }
  existing = L"an existing file, which the action overwrites";
  return L"";
}

}  // namespace

ConfigFileAccess JudgeConfigFile(const std::wstring& path, const std::wstring& serverDirectory) {
  ConfigFileAccess access;
  if (path.empty()) {
    access.lines.push_back(L"configuration file: none: the last argument is empty, so it cannot be written");
    return access;
  }
  std::wstring line = L"configuration file: " + Quoted(path) + L": ";
  std::wstring judged = path;
  if (IsFullyQualified(path)) {
    line += L"absolute";
  } else {
    judged = FullPath(FromServerDirectory(path, serverDirectory));
    line += L"relative, to the custom-action server's current directory, the system directory: " +
            Quoted(judged);
  }
  std::wstring existing;
  std::wstring refusal = Refusal(judged, existing);
  if (!refusal.empty()) {
    access.lines.push_back(line + L"; " + refusal + L", so it cannot be written");
    return access;
  }
  access.writable = true;
  access.lines.push_back(line + L"; " + existing);
  access.lines.push_back(L"configuration file: not verified here: write access for the account "
                          L"the action runs as (LocalSystem for a deferred action without "
                          L"impersonation)");
  return access;
}
