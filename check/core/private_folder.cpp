#include "core/private_folder.h"

#include "platform/handles.h"

namespace {

// Names already taken are tried past, a few times; a folder that exists is never used.
constexpr int kAttempts = 16;

}  // namespace

PrivateFolder::PrivateFolder() {
  wchar_t temporary[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  if (length == 0 || length > MAX_PATH) {
    error_ = length == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW;
    return;
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::wstring candidate = std::wstring(temporary) + L"cck" +
                             std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(GetTickCount64() + attempt) + L"\\";
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    error_ = GetLastError();
    if (error_ != ERROR_ALREADY_EXISTS) return;
  }
}

// The tool puts only files here.
PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  WIN32_FIND_DATAW entry;
  UniqueFind search(FindFirstFileW((path_ + L"*").c_str(), &entry));
  if (search) {
    do {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      // An extracted file may keep the read-only attribute its cabinet gave it.
      std::wstring file = path_ + entry.cFileName;
      SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(file.c_str());
    } while (FindNextFileW(search.Get(), &entry));
  }
  search.Reset();
  RemoveDirectoryW(path_.c_str());
}

std::wstring NewPrivateFile(const std::wstring& folder,
                            const std::function<bool(HANDLE file)>& write) {
  wchar_t path[MAX_PATH + 1];
  if (folder.empty() || folder.size() > MAX_PATH - 14 ||
      GetTempFileNameW(folder.c_str(), L"cck", 0, path) == 0) {
    return L"";
  }
  UniqueFile file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY, nullptr));
  if (!file || !write(file.Get())) {
    file.Reset();
    DeleteFileW(path);
    return L"";
  }
  return path;
}
