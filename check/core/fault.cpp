/*
 * Turns a fault into a process end that a parent can read: either way out calls TellParentOfOwnEnd
 * before TerminateProcess, since a child that stops without that line counts as ended from
 * outside.
 */
#include "core/fault.h"

#include <string>

#include "core/basics.h"
#include "core/child_process.h"
#include "core/console.h"
#include "core/exit_status.h"
#include "core/text_bridge.h"

LONG WINAPI ReportFault(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  EndWithToolFault(L"exception 0x" + Hex(record.ExceptionCode, 8) + L" at 0x" +
                   Hex(reinterpret_cast<ULONG_PTR>(record.ExceptionAddress), 2 * sizeof(void*)));
}

void EndWithToolFault(const std::wstring& why) {
  TellParentOfOwnEnd();
  PrintError(L"custact-check: the check could not finish: " + why);
  // No detach code of any module loaded so far runs.
  TerminateProcess(GetCurrentProcess(), kToolFault);
  // TerminateProcess is not declared as never returning, so this loop keeps the [[noreturn]]
  // promise.
  for (;;) Sleep(INFINITE);
}

LONG WINAPI EndChildOnFault(EXCEPTION_POINTERS* exception) {
  void* address = exception->ExceptionRecord->ExceptionAddress;
  HMODULE faulting = nullptr;
  // An address in no loaded module fails the lookup and so counts as foreign; the module's
  // reference count stays unchanged, so nothing has to be freed.
  if (address != nullptr &&
      GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &faulting) &&
      faulting == GetModuleHandleW(nullptr)) {
    return ReportFault(exception);
  }
  TellParentOfOwnEnd();
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}
