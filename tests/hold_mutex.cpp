// Holds a named mutex for a while, as another check of the same installed product holds its turn
// at the engine; prints "held" once it has it, and gives it back before it ends (a mutex left
// abandoned would be taken at once).
//   hold_mutex NAME SECONDS
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "platform/handles.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, argv[1]));
  if (!mutex || WaitForSingleObject(mutex.Get(), 0) != WAIT_OBJECT_0) return 1;
  std::puts("held");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) * 1000);
  ReleaseMutex(mutex.Get());
  return 0;
}
