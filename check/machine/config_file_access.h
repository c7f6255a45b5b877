#pragma once

#include <string>

#include "core/path_length.h"

// What the action's CreateFileW (CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL) would meet at the runtime
// configuration file's path, judged without creating it.
enum class ConfigTarget {
  kNoPath,        // the last argument is empty
  kTooLong,       // a name in it, or the whole path, is longer than CreateFileW takes
  kNoFolder,      // its folder does not exist
  kFolder,        // it names a folder
  kReadOnly,      // an existing read-only file
  kHidden,        // an existing hidden file
  kSystem,        // an existing system file
  kNewFile,       // its folder exists: the file is created
  kExistingFile,  // an existing file, overwritten
};

struct ConfigFileAccess {
  ConfigTarget target = ConfigTarget::kNoPath;
  bool relative = false;
  std::wstring judged;  // the path as the server would open it
  std::wstring folder;  // the folder that does not exist
  PathLength length;    // what is too long
  bool Writable() const {
    return target == ConfigTarget::kNewFile || target == ConfigTarget::kExistingFile;
  }
};

// A relative `path` is taken from `serverDirectory`, the custom-action server's current
// directory.
ConfigFileAccess JudgeConfigFile(const std::wstring& path, const std::wstring& serverDirectory);
