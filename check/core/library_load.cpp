/*
 * Finds out in a child process whether a library loads and has a given export, and carries the
 * result back to the parent. LoadCall builds the request, AnswerLibraryLoad does the work in the
 * child, and WriteLibraryLoad turns the result into one record. ReadLibraryLoad takes that record
 * apart in the parent, so the words and field counts of the two must match.
 */
#include "core/library_load.h"

#include "core/child_requests.h"
#include "core/path_form.h"

namespace {

// Export names are ANSI strings for GetProcAddress.
std::string Narrowed(const std::wstring& text) {
  int size = static_cast<int>(text.size());
  // This call only measures. With an explicit length no terminator is counted, and empty text
  // gives 0 bytes and so an empty string.
  int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) {
    WideCharToMultiByte(CP_ACP, 0, text.data(), size, narrow.data(), bytes, nullptr, nullptr);
  }
  return narrow;
}

}  // namespace

ChildCall LoadCall(const std::wstring& path, const std::wstring& exportName) {
  // The custom-action server's current directory is the system directory.
  return {kLibraryLoadRequest, {path, exportName}, PlatformDirectory(GetSystemDirectoryW),
          kLoadTimeLimit};
}

Answer WriteLibraryLoad(const LibraryLoad& load) {
  Answer answer;
  if (load.result == LibraryLoad::kFound) answer.Add({L"found"});
  if (load.result == LibraryLoad::kMissing) answer.Add({L"missing"});
  if (load.result == LibraryLoad::kRefused) answer.Add({L"refused", std::to_wstring(load.error)});
  return answer;
}

LibraryLoad ReadLibraryLoad(const ChildAnswer& child) {
  EndIfEndedFromOutside(child);
  LibraryLoad load;
  load.child = child;
  if (child.outcome != ChildAnswer::kAnswered) return load;
  const std::vector<Record>& records = child.records;
  // The whole list is compared, so an extra record or field falls through to the last branch.
  if (records == std::vector<Record>{{L"found"}}) {
    load.result = LibraryLoad::kFound;
  } else if (records == std::vector<Record>{{L"missing"}}) {
    load.result = LibraryLoad::kMissing;
  } else if (records.size() == 1 && records[0].size() == 2 && records[0][0] == L"refused") {
    load.result = LibraryLoad::kRefused;
    // A load refused with error 126 arrives as the fields "refused" and "126" and is read back as
    // 126.
    load.error = static_cast<DWORD>(std::wcstoul(records[0][1].c_str(), nullptr, 10));
  } else {
    load.child.outcome = ChildAnswer::kEnded;  // not an answer this request gives
  }
  return load;
}

Answer AnswerLibraryLoad(const std::vector<std::wstring>& arguments) {
  LibraryLoad load;
  if (arguments.size() != 2) return Answer();
  HMODULE library = LoadLibraryW(arguments[0].c_str());
  // Read before GetProcAddress can replace it; the value is sent only when the load was refused.
  load.error = GetLastError();
  load.result = library == nullptr ? LibraryLoad::kRefused
                : GetProcAddress(library, Narrowed(arguments[1]).c_str()) != nullptr
                    ? LibraryLoad::kFound
                    : LibraryLoad::kMissing;
  return WriteLibraryLoad(load);
}
