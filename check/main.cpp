// custact-check: tells why LaunchDotNetCustomAction would fail, on this machine or in a package.
// Exit status: 0 it would run, 1 it would end with 1 or fail, 2 usage or unreadable input, 3 the
// check itself could not finish.
#include <windows.h>

#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/console.h"
#include "core/exit_status.h"
#include "core/fault.h"
#include "core/report.h"
#include "core/rules.h"
#include "verbs.h"

namespace {

int Usage() {
  PrintError(L"usage: custact-check machine [OPTIONS] [ACTION-DATA...]");
  PrintError(L"       custact-check machine [OPTIONS] --action-data-file FILE");
  PrintError(L"       custact-check machine [OPTIONS] -");
  PrintError(L"       custact-check machine [OPTIONS] --log FILE.log [ACTION]");
  PrintError(L"       custact-check package [OPTIONS] FILE.msi");
  PrintError(L"options: --sarif FILE  --ignore CUST0000[,...]  --warnings-as-errors  --ice  "
             L"--verbose");
  PrintError(L"package: --timeout SECONDS for the engine's work (60 unless given)");
  return kCannotRead;
}

// Adds the comma-separated ids of `list`; false with `error` for one that names no rule.
bool AddIgnored(const std::wstring& list, ReportOptions& options, std::wstring& error) {
  for (size_t at = 0; at <= list.size();) {
    size_t comma = list.find(L',', at);
    if (comma == std::wstring::npos) comma = list.size();
    std::wstring id = list.substr(at, comma - at);
    if (FindRule(id.c_str()) == nullptr) {
      error = L"--ignore: " + (id.empty() ? L"an empty id" : L"no rule " + id);
      return false;
    }
    options.ignored.push_back(id);
    at = comma + 1;
  }
  return true;
}

// Takes the report options at `args[at]` onwards, up to the first argument that is none.
bool TakeReportOptions(const std::vector<wchar_t*>& args, size_t& at, ReportOptions& options,
                       DWORD& timeLimit, std::wstring& error) {
  for (; at < args.size(); ++at) {
    std::wstring arg = args[at];
    bool valued = arg == L"--sarif" || arg == L"--ignore" || arg == L"--timeout";
    if (valued && at + 1 == args.size()) {
      error = arg + L" needs a value";
      return false;
    }
    if (arg == L"--sarif") {
      options.sarif = args[++at];
    } else if (arg == L"--ignore") {
      if (!AddIgnored(args[++at], options, error)) return false;
    } else if (arg == L"--warnings-as-errors") {
      options.warningsAsErrors = true;
    } else if (arg == L"--ice") {
      options.ice = true;
    } else if (arg == L"--verbose") {
      options.verbose = true;
    } else if (arg == L"--timeout") {
      wchar_t* end = nullptr;
      unsigned long seconds = std::wcstoul(args[++at], &end, 10);
      if (*end != L'\0' || seconds == 0 || seconds > 86400) {
        error = L"--timeout: a number of seconds from 1 to 86400";
        return false;
      }
      timeLimit = static_cast<DWORD>(seconds * 1000);
    } else {
      return true;
    }
  }
  return true;
}

int CannotUse(const std::wstring& error) {
  PrintError(L"custact-check: " + error);
  return kCannotRead;
}

int Run(int argc, wchar_t** argv) {
  std::wstring verb = argc >= 2 ? argv[1] : L"";
  std::vector<wchar_t*> args(argv, argv + argc);
  ReportOptions options;
  DWORD timeLimit = kPackageTimeLimit;
  std::wstring error;
  size_t at = 2;
  if (!TakeReportOptions(args, at, options, timeLimit, error)) return CannotUse(error);
  if (verb == L"package") {
    // The options may follow the package too.
    size_t file = at++;
    if (file >= args.size() || !TakeReportOptions(args, at, options, timeLimit, error)) {
      return error.empty() ? Usage() : CannotUse(error);
    }
    if (at != args.size()) return Usage();
    return CheckPackage(args[file], options, timeLimit);
  }
  if (verb != L"machine") return Usage();
  ActionDataInput input;
  if (!ReadActionDataInput(argc, argv, static_cast<int>(at), input, error)) {
    return error.empty() ? Usage() : CannotUse(error);
  }
  return CheckMachine(input, options);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // This program's own disposable children: see core/child_process.h.
  if (argc >= 2 && std::wstring(argv[1]) == kChildVerb) {
    return ServeChildRequest(argc, argv);
  }
  SetUnhandledExceptionFilter(ReportFault);
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    PrintError(L"custact-check: the check could not finish: out of memory");
    return kToolFault;
  }
}
