#include "core/fault.h"

#include <string>

#include "core/console.h"
#include "core/text_bridge.h"
#include "exit_status.h"

LONG WINAPI ReportFault(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  PrintError(L"custact-check: the check could not finish: exception 0x" +
             Hex(record.ExceptionCode, 8) + L" at 0x" +
             Hex(reinterpret_cast<ULONG_PTR>(record.ExceptionAddress), 2 * sizeof(void*)));
  TerminateProcess(GetCurrentProcess(), kToolFault);
  return EXCEPTION_EXECUTE_HANDLER;
}
