#pragma once

#include <windows.h>

#include <string>

// Path forms as Windows tells them apart when it opens a file.

inline bool IsPathSeparator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

// Fully qualified: a drive and its root (`C:\`, `C:/`), or a UNC or device path (`\\`, `//`).
// Anything else is taken from a current directory: `C:x` from the drive's, `\x` from its root.
inline bool IsFullyQualified(const std::wstring& path) {
  if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) return true;
  return path.size() >= 3 && path[1] == L':' && IsPathSeparator(path[2]);
}

// A drive's path in the long-path form (`\\?\C:\x`) as the same path without the prefix.
inline std::wstring WithoutLongForm(const std::wstring& path) {
  bool local = path.size() >= 7 && path.compare(0, 4, L"\\\\?\\") == 0 && path[5] == L':' &&
               IsPathSeparator(path[6]);
  return local ? path.substr(4) : path;
}

// The path as GetFullPathNameW makes it absolute; `path` itself when it cannot.
inline std::wstring FullPath(const std::wstring& path) {
  DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  full.resize(length);
  return full;
}

// The folder of a file's full path, with its closing backslash, or empty.
inline std::wstring FolderOf(const std::wstring& path) {
  std::wstring full = FullPath(path);
  size_t name = full.find_last_of(L"\\/");
  if (!IsFullyQualified(full) || name == std::wstring::npos || name + 1 == full.size()) return L"";
  return full.substr(0, name + 1);
}

// One argument of a command line, quoted as the C run time parses it back.
inline std::wstring CommandLineArgument(const std::wstring& text) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t unit : text) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += unit;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// A folder the platform names, as `query` (GetSystemDirectoryW, GetWindowsDirectoryW) gives it;
// empty when it cannot.
inline std::wstring PlatformDirectory(UINT(WINAPI* query)(LPWSTR, UINT)) {
  wchar_t path[MAX_PATH];
  UINT length = query(path, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}
