// What the custom action's own calls make of a file. Prints one line, or nothing when the calls
// crash the process: its exit status is then the exception code.
//   load_probe LIBRARY: LoadLibraryW by full path, then GetProcAddress of ManagedInstall, which is
//     never called: refused ERROR | missing | found
//   load_probe --version FILE: GetFileVersionInfoSizeW, then GetFileVersionInfoW into a block of
//     that size: none | unread | read
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Nothing more runs on a stack that may have overflowed.
LONG WINAPI EndWithExceptionCode(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int ReadVersion(const wchar_t* path) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  void* block = size != 0 ? HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size) : nullptr;
  if (block == nullptr) {
    std::printf("none\n");
    return 0;
  }
  std::printf(GetFileVersionInfoW(path, handle, size, block) ? "read\n" : "unread\n");
  HeapFree(GetProcessHeap(), 0, block);
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  SetUnhandledExceptionFilter(EndWithExceptionCode);
  if (argc == 3 && std::wstring(argv[1]) == L"--version") return ReadVersion(argv[2]);
  if (argc != 2) return 2;
  SetErrorMode(SEM_FAILCRITICALERRORS);
  HMODULE library = LoadLibraryW(argv[1]);
  if (library == nullptr) {
    std::printf("refused %lu\n", GetLastError());
    return 0;
  }
  std::printf(GetProcAddress(library, "ManagedInstall") != nullptr ? "found\n" : "missing\n");
  return 0;
}
