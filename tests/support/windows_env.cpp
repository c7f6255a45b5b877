#include "support/windows_env.h"

#include <msidefs.h>
#include <wtypes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr wchar_t kFrameworkKeyPath[] = L"SOFTWARE\\Microsoft\\.NETFramework";

// Shared by the counting hook and PropertyGetterCounter, so only one such counter can be in use at
// a time.
int getterCalls = 0;
void* realGetter = nullptr;
// Stands in an import slot, so its signature and calling convention must match MsiGetPropertyW.
// The arguments pass through unchanged; a caller that asks for the length and then the text counts
// as two calls.
UINT WINAPI CountingGetter(MSIHANDLE handle, LPCWSTR name, LPWSTR buffer, LPDWORD count) {
  ++getterCalls;
  return reinterpret_cast<UINT(WINAPI*)(MSIHANDLE, LPCWSTR, LPWSTR, LPDWORD)>(realGetter)(
      handle, name, buffer, count);
}

// Prints the thread's last error, so it belongs directly after the failed call, before any
// clean-up. Aborting runs no destructors: whatever was set up by then stays behind.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "test setup failed: %s (error %lu)\n", what, GetLastError());
  std::abort();
}

// Resolves ".." by text alone, so the path need not exist. When the buffer is too small the
// function returns the size needed, which the length check catches as well.
std::wstring FullPath(const std::wstring& path) {
  wchar_t full[MAX_PATH];
  DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) Fail("GetFullPathNameW");
  return full;
}

// Works depth first, because RemoveDirectoryW takes only an empty directory. A path that does not
// exist is no error, which lets ScratchDir call this before creating its directory.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        // DeleteFileW refuses a read-only file.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &entry));
    // An open search keeps the directory in use, so it has to be closed before the removal below.
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

// The target is removed first: the test prefix's system folder is hard-linked to the run's
// template, and a copy over the file would write through the link.
void CopyFixture(const std::wstring& fixture, const std::wstring& target) {
  DeleteFileW(target.c_str());
  if (!CopyFileW(FixturePath(fixture).c_str(), target.c_str(), FALSE)) Fail("CopyFileW");
}

}  // namespace

std::wstring ExeDirectory() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A truncated path comes back with a length of MAX_PATH, so it is refused too.
  if (length == 0 || length >= MAX_PATH) Fail("GetModuleFileNameW");
  std::wstring text = path;
  return text.substr(0, text.find_last_of(L'\\'));
}

std::wstring FixturePath(const std::wstring& relative) {
  return FullPath(ExeDirectory() + L"\\..\\fixtures\\" + relative);
}

std::wstring CustactDllPath() { return FullPath(ExeDirectory() + L"\\..\\custact.dll"); }

// Function pointers taken from the module are valid only while this object lives, since the
// destructor gives up its reference to the DLL.
CustactDll::CustactDll() : module_(LoadLibraryW(CustactDllPath().c_str())) {
  if (module_ == nullptr) Fail("LoadLibraryW of custact.dll");
  launch_ = reinterpret_cast<UINT(WINAPI*)(MSIHANDLE)>(
      reinterpret_cast<void*>(GetProcAddress(module_, "LaunchDotNetCustomAction")));
  if (launch_ == nullptr) Fail("LaunchDotNetCustomAction not exported");
}

CustactDll::~CustactDll() { FreeLibrary(module_); }

std::string ReadFileBytes(const std::wstring& path) {
  // Writing is not shared, so the open fails, and the program ends, while another handle to the
  // file has write access.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("open for reading");
  std::string bytes;
  char chunk[65536];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
  CloseHandle(file);
  return bytes;
}

// Only text ended by a line feed counts as a line: "a\nb" gives just "a". A carriage return before
// the line feed stays in the line, and a missing file gives no lines.
std::vector<std::string> ReadLines(const std::wstring& path) {
  std::vector<std::string> lines;
  if (!FileExists(path)) return lines;
  std::string bytes = ReadFileBytes(path);
  size_t start = 0;
  for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(bytes.substr(start, end - start));
  }
  return lines;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type keeps the index in 0 to 15 for bytes from 0x80 up: 0xC3 gives "c3".
  for (unsigned char octet : bytes) {
    hex += kDigits[octet >> 4];
    hex += kDigits[octet & 15];
  }
  return hex;
}

std::string Utf8(const std::wstring& text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(bytes, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow.data(), bytes, nullptr, nullptr);
  // A length of -1 makes the conversion count the terminator, which is cut off here: one letter of
  // two bytes comes back as 3 and leaves 2. For the same reason the text ends at its first null
  // character.
  narrow.resize(bytes - 1);
  return narrow;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("open for writing");
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    Fail("WriteFile");
  }
  CloseHandle(file);
}

// True for a directory as well as a file.
bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// GetModuleHandleW adds no reference, so asking does not keep the module loaded.
bool IsModuleLoaded(const wchar_t* name) { return GetModuleHandleW(name) != nullptr; }

ScratchDir::ScratchDir() {
  static unsigned counter = 0;
  wchar_t temp[MAX_PATH];
  if (GetTempPathW(MAX_PATH, temp) == 0) Fail("GetTempPathW");
  path_ = FullPath(std::wstring(temp) + L"custact-" + std::to_wstring(GetCurrentProcessId()) +
                   L"-" + std::to_wstring(++counter));
  // The name is unique among running processes, but an ended one with the same id may have left
  // its directory behind, and CreateDirectoryW fails on an existing one.
  RemoveTree(path_);
  if (!CreateDirectoryW(path_.c_str(), nullptr)) Fail("CreateDirectoryW");
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

ScopedEnv::ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
  SetEnvironmentVariableW(name, value.c_str());
}

// Declared after a ScratchDir it is destroyed first, so the directory is no longer the current
// one, and can be removed, when the ScratchDir goes.
ScopedCurrentDirectory::ScopedCurrentDirectory(const std::wstring& path) {
  wchar_t previous[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, previous);
  if (length == 0 || length >= MAX_PATH) Fail("GetCurrentDirectoryW");
  previous_ = previous;
  if (!SetCurrentDirectoryW(path.c_str())) Fail("SetCurrentDirectoryW");
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() { SetCurrentDirectoryW(previous_.c_str()); }

// Deletes the variable instead of restoring an earlier value, so it suits names that were not set
// before.
ScopedEnv::~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), nullptr); }

// Changes the calling thread alone, and with it what CP_THREAD_ACP means there. The old locale is
// read in the initializer, before the change.
ScopedThreadLocale::ScopedThreadLocale(LCID locale) : previous_(GetThreadLocale()) {
  if (!SetThreadLocale(locale)) Fail("SetThreadLocale");
}

ScopedThreadLocale::~ScopedThreadLocale() { SetThreadLocale(previous_); }

std::wstring SystemDirectory() {
  wchar_t path[MAX_PATH];
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) Fail("GetSystemDirectoryW");
  return path;
}

// Overwrites or deletes the DLL in the system directory itself and puts nothing back: later tests
// see the variant installed last. The process needs the right to write there.
void InstallRuntimeLoader(RuntimeLoader loader) {
  std::wstring target = SystemDirectory() + L"\\mscoree.dll";
  switch (loader) {
    case RuntimeLoader::kFull:
      CopyFixture(L"mscoree\\full\\mscoree.dll", target);
      break;
    case RuntimeLoader::kWithoutGetCorVersion:
      CopyFixture(L"mscoree\\without-getcorversion\\mscoree.dll", target);
      break;
    case RuntimeLoader::kWithoutGetRequestedRuntimeInfo:
      CopyFixture(L"mscoree\\without-getrequestedruntimeinfo\\mscoree.dll", target);
      break;
    case RuntimeLoader::kNone:
      // The result is ignored, as the file may already be absent.
      DeleteFileW(target.c_str());
      break;
  }
}

// Opens the key if it exists and creates it if not. Closing the handle leaves the key in the
// registry until the destructor removes it, along with any values it held before.
FrameworkKey::FrameworkKey() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kFrameworkKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    Fail("RegCreateKeyExW");
  }
  RegCloseKey(key);
}

FrameworkKey::~FrameworkKey() { RemoveFrameworkKey(); }

// Stores type, data and length just as given, so a value that is not a string, or lacks its
// terminator, can be set too.
void FrameworkKey::SetInstallRoot(DWORD type, const void* data, DWORD bytes) {
  if (RegSetKeyValueW(HKEY_LOCAL_MACHINE, kFrameworkKeyPath, L"InstallRoot", type, data, bytes) !=
      ERROR_SUCCESS) {
    Fail("RegSetKeyValueW");
  }
}

void FrameworkKey::SetInstallRoot(const std::wstring& root) {
  // The size is in bytes and includes the terminator: a root of 3 characters gives (3 + 1) * 2 =
  // 8.
  SetInstallRoot(REG_SZ, root.c_str(), static_cast<DWORD>((root.size() + 1) * sizeof(wchar_t)));
}

void RemoveFrameworkKey() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kFrameworkKeyPath); }

// Members are initialized in the order of their declaration, so dir_ has to be declared before
// root_, which is built from its path.
FrameworkTree::FrameworkTree() : root_(dir_.Path() + L"\\") { key_.SetInstallRoot(root_); }

// An empty `mscorlib` or `installUtil` leaves that DLL out. Adding the same name twice ends the
// program, since the directory then exists.
void FrameworkTree::Add(const std::wstring& name, const std::wstring& mscorlib,
                        const std::wstring& installUtil) {
  std::wstring directory = Directory(name);
  if (!CreateDirectoryW(directory.c_str(), nullptr)) Fail("CreateDirectoryW");
  if (!mscorlib.empty()) {
    CopyFixture(L"mscorlib\\" + mscorlib + L"\\mscorlib.dll", directory + L"\\mscorlib.dll");
  }
  if (!installUtil.empty()) {
    CopyFixture(L"installutil\\" + installUtil + L"\\InstallUtilLib.dll",
                directory + L"\\InstallUtilLib.dll");
  }
}

// Puts a plain one-byte file at the path where Add would make a directory.
void FrameworkTree::AddFile(const std::wstring& name) { WriteFileBytes(Directory(name), "x"); }

InstallerSession::InstallerSession() {
  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  std::wstring path = dir_ / L"session.msi";
  if (MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_CREATE, &database_) != ERROR_SUCCESS) {
    Fail("MsiOpenDatabaseW");
  }
  MSIHANDLE summary = 0;
  // The count is the most values that may be changed, and must not be zero for writing; four are
  // set below.
  MsiGetSummaryInformationW(database_, nullptr, 20, &summary);
  MsiSummaryInfoSetPropertyW(summary, PID_TEMPLATE, VT_LPSTR, 0, nullptr, L"Intel;1033");
  MsiSummaryInfoSetPropertyW(summary, PID_REVNUMBER, VT_LPSTR, 0, nullptr,
                             L"{5F4E4C2A-2B0B-4C55-9E1D-0C7A3B1D2E11}");
  MsiSummaryInfoSetPropertyW(summary, PID_PAGECOUNT, VT_I4, 100, nullptr, nullptr);
  MsiSummaryInfoSetPropertyW(summary, PID_WORDCOUNT, VT_I4, 0, nullptr, nullptr);
  // Without this the values set above would not reach the database.
  MsiSummaryInfoPersist(summary);
  MsiCloseHandle(summary);
  // The table must exist before the row goes in, so the order of the two statements matters.
  for (const wchar_t* sql :
       {L"CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` CHAR(0) NOT NULL "
        L"PRIMARY KEY `Property`)",
        L"INSERT INTO `Property` (`Property`, `Value`) VALUES "
        L"('ProductCode', '{0D7D3E1C-6E8A-4F49-A4E4-2E3B5B7E6C01}')"}) {
    MSIHANDLE view = 0;
    if (MsiDatabaseOpenViewW(database_, sql, &view) != ERROR_SUCCESS ||
        MsiViewExecute(view, 0) != ERROR_SUCCESS) {
      Fail("package database");
    }
    MsiCloseHandle(view);
  }
  MsiDatabaseCommit(database_);
  // MsiOpenPackageW takes an open database as "#" and its handle in decimal, so handle 3 is passed
  // as "#3".
  std::wstring package = L"#" + std::to_wstring(database_);
  if (MsiOpenPackageW(package.c_str(), &package_) != ERROR_SUCCESS) Fail("MsiOpenPackageW");
}

// The package goes before the database it was opened from. Both are closed before dir_, a member,
// is destroyed and deletes the file.
InstallerSession::~InstallerSession() {
  MsiCloseHandle(package_);
  MsiCloseHandle(database_);
}

// An empty value removes the property, as Windows Installer treats the two alike.
void InstallerSession::SetActionData(const std::wstring& value) {
  if (MsiSetPropertyW(package_, L"CustomActionData", value.c_str()) != ERROR_SUCCESS) {
    Fail("MsiSetPropertyW");
  }
}

// Replaces one address in the import table of `module`, or of the program itself when it is null.
// Calls from other modules, and addresses got through GetProcAddress, are not affected.
ImportHook::ImportHook(HMODULE module, const char* dll, const char* function, void* replacement) {
  auto base = reinterpret_cast<BYTE*>(module != nullptr ? module : GetModuleHandleW(nullptr));
  auto dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
  for (; descriptor->Name != 0; ++descriptor) {
    if (_stricmp(reinterpret_cast<char*>(base + descriptor->Name), dll) != 0) continue;
    auto names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
    auto slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    // The two arrays run in parallel: the first still holds the names, the second the addresses
    // the loader filled in. Both must advance together, also past skipped entries.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal holds a number here, not the address of a name.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) == 0) {
        slot_ = reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  if (slot_ == nullptr) Fail("import not found");
  DWORD protection = 0;
  // The page may be read-only once the loader is done with it; its earlier protection is kept and
  // put back after the write.
  VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &protection);
  original_ = *slot_;
  *slot_ = replacement;
  VirtualProtect(slot_, sizeof(void*), protection, &protection);
}

// Writes into the module's memory, so the module must still be loaded: declare the hook after
// whatever keeps it loaded.
ImportHook::~ImportHook() {
  DWORD protection = 0;
  VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &protection);
  *slot_ = original_;
  VirtualProtect(slot_, sizeof(void*), protection, &protection);
}

PropertyGetterCounter::PropertyGetterCounter(HMODULE module)
    : hook_(module, "msi.dll", "MsiGetPropertyW", reinterpret_cast<void*>(CountingGetter)) {
  // The original address is known only once the hook is in place, so nothing may call the import
  // until this line has run.
  realGetter = hook_.Original();
  getterCalls = 0;
}

int PropertyGetterCounter::Calls() const { return getterCalls; }

void PropertyGetterCounter::Reset() { getterCalls = 0; }
