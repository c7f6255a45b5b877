// Holds a named mutex until its standard input ends, as another check of the same installed
// product holds its turn at the engine; prints "held" once it has it, and gives it back before
// it ends (a mutex left abandoned would be taken at once).
//   hold_mutex NAME <RELEASE
#include <windows.h>

#include <cstdio>

#include "platform/handles.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, argv[1]));
  if (!mutex || WaitForSingleObject(mutex.Get(), 0) != WAIT_OBJECT_0) return 1;
  std::puts("held");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  ReleaseMutex(mutex.Get());
  return 0;
}
