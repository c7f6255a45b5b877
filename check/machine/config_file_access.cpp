/*
 * Predicts, without creating anything, what overwriting the runtime configuration file would meet.
 * A relative path is made absolute from the server's directory, its length is judged, and a path
 * that fits is then looked up on disk. Each early return leaves the later fields at their
 * defaults.
 */
#include "machine/config_file_access.h"

#include <windows.h>

#include "core/path_form.h"

namespace {

// The path as the server would open it: from its current directory, and from the root of a drive
// on which it has none.
std::wstring FromServerDirectory(const std::wstring& path, const std::wstring& directory) {
  if (IsFullyQualified(path)) return path;
  // A rooted path has no drive of its own: from C:\Windows\System32, \a.config becomes
  // C:\a.config.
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

// What CreateFileW with CREATE_ALWAYS and FILE_ATTRIBUTE_NORMAL meets at `access.judged`.
void JudgeTarget(ConfigFileAccess& access) {
  DWORD attributes = GetFileAttributesW(access.judged.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    size_t separator = access.judged.find_last_of(L"\\/");
    // The separator stays, since C: without it would mean that drive's current directory instead
    // of its root.
    access.folder = access.judged.substr(0, separator + 1);
    access.target = IsDirectory(access.folder) ? ConfigTarget::kNewFile : ConfigTarget::kNoFolder;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    access.target = ConfigTarget::kFolder;
  } else if (attributes & FILE_ATTRIBUTE_READONLY) {
    access.target = ConfigTarget::kReadOnly;
  } else if (attributes & FILE_ATTRIBUTE_HIDDEN) {
    // CREATE_ALWAYS is denied on an existing hidden or system file unless the call passes the same
    // attribute, which FILE_ATTRIBUTE_NORMAL does not.
    access.target = ConfigTarget::kHidden;
  } else if (attributes & FILE_ATTRIBUTE_SYSTEM) {
    access.target = ConfigTarget::kSystem;
  } else {
    access.target = ConfigTarget::kExistingFile;
  }
}

}  // namespace

ConfigFileAccess JudgeConfigFile(const std::wstring& path, const std::wstring& serverDirectory) {
  ConfigFileAccess access;
  if (path.empty()) return access;
  access.relative = !IsFullyQualified(path);
  access.judged = access.relative ? FullPath(FromServerDirectory(path, serverDirectory)) : path;
  VolumeNameLimits volumes;
  access.length = JudgePathLength(FullPath(access.judged), volumes);
  if (!access.length.Fits()) {
    access.target = ConfigTarget::kTooLong;
    return access;
  }
  JudgeTarget(access);
  return access;
}
