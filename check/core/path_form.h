#pragma once

#include <string>

// Path forms as Windows tells them apart when it opens a file.

inline bool IsPathSeparator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

// Fully qualified: a drive and its root (`C:\`, `C:/`), or a UNC or device path (`\\`, `//`).
// Anything else is taken from a current directory: `C:x` from the drive's, `\x` from its root.
inline bool IsFullyQualified(const std::wstring& path) {
  if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) return true;
  return path.size() >= 3 && path[1] == L':' && IsPathSeparator(path[2]);
}
