#pragma once

#include <string>
#include <vector>

#include "core/child_process.h"
#include "framework/framework_locator.h"

// The runtime version of one mscorlib.dll, read by the action's own code (GetFileVersionInfoSizeW,
// GetFileVersionInfoW, VerQueryValueW) in a disposable child: a damaged resource can make the
// version API fault or loop, and the custom-action server would die there.
struct VersionRead {
  bool answered = false;  // else `child` tells what became of it
  VersionSource source = {VersionSource::kNoVersionInfo, 0, 0};
  std::wstring version;
  ChildAnswer child;
};

constexpr DWORD kVersionTimeLimit = 10000;

// The call; its answer is read by ReadVersionRead (core/child_requests.h).
ChildCall VersionReadCall(const std::wstring& path);

// The child's side: the argument is the file's path.
Answer AnswerVersionRead(const std::vector<std::wstring>& arguments);
constexpr wchar_t kVersionReadRequest[] = L"version";
