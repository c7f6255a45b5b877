#include "core/private_folder.h"

#include <cwchar>

#include "core/basics.h"
#include "core/text_bridge.h"
#include "platform/handles.h"

namespace {

// Names already taken are tried past, a few times; a folder that exists is never used.
constexpr int kAttempts = 16;
constexpr wchar_t kPrefix[] = L"cck";

// The user's temporary folder, with its closing backslash; empty with `error` when it has none.
std::wstring TemporaryFolder(DWORD& error) {
  wchar_t temporary[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  if (length == 0 || length > MAX_PATH) {
    error = length == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW;
    return L"";
  }
  return std::wstring(temporary, length);
}

ULONGLONG StartOf(HANDLE process) {
  FILETIME created = {};
  FILETIME exited;
  FILETIME kernel;
  FILETIME user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return static_cast<ULONGLONG>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

// The owner a folder's name gives: "cck<pid>-<start time, 16 hex digits>-<attempt>", or, as
// versions before the mark named them, "cck<pid>-<tick count>", which gives only the pid.
struct Owner {
  DWORD pid = 0;
  ULONGLONG start = 0;
  bool startKnown = true;
};

// How many of the characters from `at` are decimal digits, or lower-case hex digits.
size_t DigitsAt(const std::wstring& text, size_t at, bool hex) {
  size_t end = at;
  while (end < text.size() && ((text[end] >= L'0' && text[end] <= L'9') ||
                               (hex && text[end] >= L'a' && text[end] <= L'f'))) {
    ++end;
  }
  return end - at;
}

// False for any name not of exactly one of the two forms.
bool OwnerOf(const std::wstring& name, Owner& owner) {
  size_t at = std::wcslen(kPrefix);
  if (name.compare(0, at, kPrefix) != 0) return false;
  size_t pid = DigitsAt(name, at, false);
  if (pid == 0 || pid > 10 || at + pid >= name.size() || name[at + pid] != L'-') return false;
  owner.pid = std::wcstoul(name.c_str() + at, nullptr, 10);
  at += pid + 1;
  size_t tick = DigitsAt(name, at, false);
  if (tick > 0 && at + tick == name.size()) {
    owner.startKnown = false;
    return true;
  }
  if (DigitsAt(name, at, true) != 16 || at + 16 >= name.size() || name[at + 16] != L'-')
    return false;
  owner.start = std::wcstoull(name.c_str() + at, nullptr, 16);
  at += 17;
  size_t attempt = DigitsAt(name, at, false);
  return attempt > 0 && at + attempt == name.size();
}

// The owner has ended when no process has its id, or the one that has it started at another
// time. One this user cannot ask about is taken as running.
bool HasEnded(const Owner& owner) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner.pid));
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD status = 0;
  if (GetExitCodeProcess(process.Get(), &status) && status != STILL_ACTIVE) return true;
  return owner.startKnown && StartOf(process.Get()) != owner.start;
}

// The tool puts only files in its folders.
void RemoveWithFiles(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  UniqueFind search(FindFirstFileW((folder + L"*").c_str(), &entry));
  if (search) {
    do {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      // An extracted file may keep the read-only attribute its cabinet gave it; a link is
      // removed itself, never what it points to.
      std::wstring file = folder + entry.cFileName;
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(file.c_str());
    } while (FindNextFileW(search.Get(), &entry));
  }
  search.Reset();
  RemoveDirectoryW(folder.c_str());
}

// Every private folder under `temporary` whose owner `remove` picks.
template <typename Pick>
void RemoveFolders(const std::wstring& temporary, Pick remove) {
  WIN32_FIND_DATAW entry;
  UniqueFind search(FindFirstFileW((temporary + kPrefix + L"*").c_str(), &entry));
  if (!search) return;
  do {
    Owner owner;
    // A link is never followed, whatever its name.
    bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                  !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (folder && OwnerOf(entry.cFileName, owner) && remove(owner)) {
      RemoveWithFiles(temporary + entry.cFileName + L"\\");
    }
  } while (FindNextFileW(search.Get(), &entry));
}

Owner ThisProcess() { return {GetCurrentProcessId(), StartOf(GetCurrentProcess())}; }

}  // namespace

PrivateFolder::PrivateFolder() {
  std::wstring temporary = TemporaryFolder(error_);
  if (temporary.empty()) return;
  // A run that was killed left its folder: it goes now.
  RemoveFolders(temporary, HasEnded);
  Owner self = ThisProcess();
  std::wstring start = Hex(self.start, 16);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::wstring candidate = temporary + kPrefix + std::to_wstring(self.pid) + L"-" + start +
                             L"-" + std::to_wstring(attempt) + L"\\";
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    error_ = GetLastError();
    if (error_ != ERROR_ALREADY_EXISTS) return;
  }
}

PrivateFolder::~PrivateFolder() {
  if (!path_.empty()) RemoveWithFiles(path_);
}

void RemoveOwnPrivateFolders() {
  DWORD error = ERROR_SUCCESS;
  std::wstring temporary = TemporaryFolder(error);
  if (temporary.empty()) return;
  Owner self = ThisProcess();
  RemoveFolders(temporary, [&self](const Owner& owner) {
    return owner.pid == self.pid && owner.start == self.start;
  });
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
