#include "core/fault.h"

#include <string>

#include "core/basics.h"
#include "core/console.h"
#include "core/text_bridge.h"
#include "exit_status.h"

LONG WINAPI ReportFault(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  EndWithToolFault(L"exception 0x" + Hex(record.ExceptionCode, 8) + L" at 0x" +
                   Hex(reinterpret_cast<ULONG_PTR>(record.ExceptionAddress), 2 * sizeof(void*)));
}

void EndWithToolFault(const std::wstring& why) {
  PrintError(L"custact-check: the check could not finish: " + why);
  // No detach code of any module loaded so far runs.
  TerminateProcess(GetCurrentProcess(), kToolFault);
  for (;;) Sleep(INFINITE);
}
