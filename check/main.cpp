// custact-check: tells why LaunchDotNetCustomAction would fail, on this machine or in a package.
// Exit status: 0 it would run, 1 it would end with 1 or fail, 2 usage or unreadable input, 3 the
// check itself could not finish.
#include <windows.h>

#include <new>
#include <string>

#include "core/child_process.h"
#include "core/console.h"
#include "core/fault.h"
#include "core/library_load.h"
#include "exit_status.h"
#include "verbs.h"

namespace {

int Usage() {
  PrintError(L"usage: custact-check machine [ACTION-DATA...]");
  PrintError(L"       custact-check machine --action-data-file FILE");
  PrintError(L"       custact-check machine -");
  PrintError(L"       custact-check machine --log FILE.log [ACTION]");
  PrintError(L"       custact-check package FILE.msi");
  return kCannotRead;
}

int Run(int argc, wchar_t** argv) {
  std::wstring verb = argc >= 2 ? argv[1] : L"";
  if (verb == L"package" && argc == 3) return CheckPackage(argv[2]);
  if (verb != L"machine") return Usage();
  ActionDataInput input;
  std::wstring error;
  if (!ReadActionDataInput(argc, argv, input, error)) {
    if (error.empty()) return Usage();
    PrintError(L"custact-check: " + error);
    return kCannotRead;
  }
  return CheckMachine(input);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // This program's own disposable children: see core/child_process.h.
  if (argc >= 2 && std::wstring(argv[1]) == kChildVerb) {
    return ServeChild(argc, argv, {{kLibraryLoadRequest, AnswerLibraryLoad}});
  }
  SetUnhandledExceptionFilter(ReportFault);
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    PrintError(L"custact-check: the check could not finish: out of memory");
    return kToolFault;
  }
}
