#include "core/library_load.h"

#include "core/path_form.h"

namespace {

// Export names are ANSI strings for GetProcAddress.
std::string Narrowed(const std::wstring& text) {
  int size = static_cast<int>(text.size());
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

LibraryLoad LoadInChild(const std::wstring& path, const std::wstring& exportName) {
  return LoadAnswered(RunChildren({LoadCall(path, exportName)}, 1)[0]);
}

LibraryLoad LoadAnswered(const ChildAnswer& child) {
  LibraryLoad load;
  load.child = child;
  if (load.child.outcome != ChildAnswer::kAnswered) return load;
  const std::wstring& text = load.child.text;
  if (text == L"found") {
    load.result = LibraryLoad::kFound;
  } else if (text == L"missing") {
    load.result = LibraryLoad::kMissing;
  } else if (text.rfind(L"refused ", 0) == 0) {
    load.result = LibraryLoad::kRefused;
    load.error = static_cast<DWORD>(std::wcstoul(text.c_str() + 8, nullptr, 10));
  } else {
    load.child.outcome = ChildAnswer::kEnded;  // not an answer this request gives
  }
  return load;
}

std::wstring AnswerLibraryLoad(const std::vector<std::wstring>& arguments) {
  if (arguments.size() != 2) return L"";
  HMODULE library = LoadLibraryW(arguments[0].c_str());
  if (library == nullptr) return L"refused " + std::to_wstring(GetLastError());
  return GetProcAddress(library, Narrowed(arguments[1]).c_str()) != nullptr ? L"found" : L"missing";
}
