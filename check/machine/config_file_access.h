#pragma once

#include <string>
#include <vector>

// Whether the action's CreateFileW (CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL) could make the runtime
// configuration file at `path`, judged without creating it. A relative path is taken from
// `serverDirectory`, the custom-action server's current directory.
struct ConfigFileAccess {
  bool writable = false;
  std::vector<std::wstring> lines;
};

ConfigFileAccess JudgeConfigFile(const std::wstring& path, const std::wstring& serverDirectory);
