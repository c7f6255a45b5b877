#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "core/child_process.h"

// What `LoadLibraryW(full path)` and then `GetProcAddress(export)` do with a library, asked in a
// disposable child: the library's DllMain runs there, as it will in the custom-action server,
// and the export is never called.
struct LibraryLoad {
  enum Result {
    kFound,     // loaded, and the export was found
    kMissing,   // loaded, but GetProcAddress gave null
    kRefused,   // LoadLibraryW gave null: `error` is its last error
    kNoAnswer,  // the child crashed, hung or could not start: `child` tells which
  };
  Result result = kNoAnswer;
  DWORD error = 0;
  ChildAnswer child;
};

// The limit for one load: a load that takes longer hangs the action just as well.
constexpr DWORD kLoadTimeLimit = 10000;

// The call; its answer is read by ReadLibraryLoad (core/child_requests.h).
ChildCall LoadCall(const std::wstring& path, const std::wstring& exportName);

// The child's side: arguments are the path and the export's name.
Answer AnswerLibraryLoad(const std::vector<std::wstring>& arguments);
constexpr wchar_t kLibraryLoadRequest[] = L"load";
