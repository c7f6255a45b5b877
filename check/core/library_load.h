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

LibraryLoad LoadInChild(const std::wstring& path, const std::wstring& exportName);
// The same, in two halves, for a load run beside other children: the call, then its answer read.
ChildCall LoadCall(const std::wstring& path, const std::wstring& exportName);
LibraryLoad LoadAnswered(const ChildAnswer& child);

// The child's side: arguments are the path and the export's name.
std::wstring AnswerLibraryLoad(const std::vector<std::wstring>& arguments);
constexpr wchar_t kLibraryLoadRequest[] = L"load";
