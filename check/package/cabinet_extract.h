#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/child_process.h"

// One file taken out of a cabinet by the platform's own cabinet reader (SetupIterateCabinetW), in
// a disposable child: the cabinet and the file are hostile. Only `destination` is written.
struct CabinetExtract {
  enum Result {
    kExtracted,  // the file is at `destination`
    kAbsent,     // the cabinet holds no file of that name
    kTooLarge,   // the cabinet says it is larger than a DLL of the package is read
    kCut,        // the reader wrote fewer bytes than the cabinet says the file has: `size` of them
    kFailed,     // the reader failed: `error` is its last error
    kNoAnswer,   // the child crashed, hung or could not start: `child` tells which
  };
  Result result = kNoAnswer;
  DWORD error = 0;
  uint64_t size = 0;
  ChildAnswer child;
};

// The call; its answer is read by ReadCabinetExtract (core/child_requests.h).
ChildCall ExtractCall(const std::wstring& cabinet, const std::wstring& name,
                      const std::wstring& destination, DWORD timeLimit);

// The child's side: arguments are the cabinet's path, the file's name in it, the destination.
Answer AnswerCabinetExtract(const std::vector<std::wstring>& arguments);
constexpr wchar_t kCabinetExtractRequest[] = L"extract";
