// custact-check: tells why LaunchDotNetCustomAction would fail, on this machine or in a package.
// Exit status: 0 it would run, 1 it would end with 1 or fail, 2 usage or unreadable input, 3 the
// check itself could not finish, 4 a process of the check ended from outside, 130 interrupted.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/console.h"
#include "core/exit_status.h"
#include "core/fault.h"
#include "core/path_form.h"
#include "core/report.h"
#include "core/rules.h"
#include "core/sarif.h"
#include "core/text_bridge.h"
#include "machine/machine_verb.h"
#include "package/package_verb.h"
#include "verbs.h"

namespace {

void PrintUsage() {
  PrintLine(L"usage: custact-check machine [OPTIONS] [ACTION-DATA...]");
  PrintLine(L"       custact-check machine [OPTIONS] --action-data-file FILE");
  PrintLine(L"       custact-check machine [OPTIONS] -");
  PrintLine(L"       custact-check machine [OPTIONS] --log FILE.log [ACTION]");
  PrintLine(L"       custact-check package [OPTIONS] FILE.msi");
  PrintLine(L"       custact-check --help | --version");
  PrintLine(L"options: --sarif FILE  --ignore CUST0000[,...]  --warnings-as-errors  --ice  "
            L"--verbose");
  PrintLine(L"package: --timeout SECONDS for the engine's work (60 unless given)");
  PrintLine(L"options go anywhere after the verb; --option=VALUE is --option VALUE");
}

// A usage error: what could not be taken, and where the usage is.
int CannotTake(const std::wstring& error) {
  PrintError(L"custact-check: " + error);
  PrintError(L"custact-check: see custact-check --help");
  return kCannotRead;
}

// A value that cannot be used.
int CannotUse(const std::wstring& error) {
  PrintError(L"custact-check: " + error);
  return kCannotRead;
}

// Adds the comma-separated ids of `list`, in any case; false with `error` for one that names no
// rule.
bool AddIgnored(const std::wstring& list, ReportOptions& options, std::wstring& error) {
  for (size_t at = 0; at <= list.size();) {
    size_t comma = list.find(L',', at);
    if (comma == std::wstring::npos) comma = list.size();
    std::wstring id = list.substr(at, comma - at);
    std::wstring upper = id;
    std::transform(upper.begin(), upper.end(), upper.begin(), std::towupper);
    const Rule* rule = FindRule(upper.c_str());
    if (rule == nullptr) {
      error = L"--ignore: " + (id.empty() ? L"an empty id" : L"no rule " + Quoted(id));
      return false;
    }
    options.ignored.push_back(rule->id);
    at = comma + 1;
  }
  return true;
}

// What the command line asks for.
struct Request {
  enum Kind { kCheck, kHelp, kVersion } kind = kCheck;
  std::wstring verb;
  ReportOptions options;
  DWORD timeLimit = kPackageTimeLimit;
  std::wstring inputForm;  // machine: --log or --action-data-file, or empty
  std::wstring inputFile;
  std::vector<size_t> operands;  // places in argv of the arguments that are no option
};

bool IsValued(const std::wstring& name, const std::wstring& verb) {
  return name == L"--sarif" || name == L"--ignore" || name == L"--timeout" ||
         (verb == L"machine" && (name == L"--log" || name == L"--action-data-file"));
}

bool IsFlag(const std::wstring& name) {
  return name == L"--warnings-as-errors" || name == L"--ice" || name == L"--verbose";
}

// Takes one option and its value; false with `error`.
bool TakeOption(const std::wstring& name, const std::wstring& value, Request& request,
                std::wstring& error) {
  ReportOptions& options = request.options;
  if (name == L"--sarif") {
    if (value.empty()) {
      error = L"--sarif: an empty file name";
      return false;
    }
    options.sarif = value;
  } else if (name == L"--ignore") {
    return AddIgnored(value, options, error);
  } else if (name == L"--timeout") {
    wchar_t* end = nullptr;
    unsigned long seconds = std::wcstoul(value.c_str(), &end, 10);
    if (value.empty() || *end != L'\0' || seconds == 0 || seconds > 86400) {
      error = L"--timeout: a number of seconds from 1 to 86400, not " + Quoted(value);
      return false;
    }
    request.timeLimit = static_cast<DWORD>(seconds * 1000);
  } else if (name == L"--log" || name == L"--action-data-file") {
    if (!request.inputForm.empty()) {
      error = L"cannot take " + name + L": " + request.inputForm + L" is already given";
      return false;
    }
    request.inputForm = name;
    request.inputFile = value;
  } else if (name == L"--warnings-as-errors") {
    options.warningsAsErrors = true;
  } else if (name == L"--ice") {
    options.ice = true;
  } else if (name == L"--verbose") {
    options.verbose = true;
  }
  return true;
}

// Reads the whole command line: the verb, then options anywhere among the operands. False with
// `error` naming what it could not take.
bool ReadRequest(const std::vector<std::wstring>& args, Request& request, std::wstring& error) {
  for (size_t at = 1; at < args.size(); ++at) {
    const std::wstring& arg = args[at];
    if (arg == L"--help" || arg == L"-h" || arg == L"-?") {
      request.kind = Request::kHelp;
      return true;
    }
    if (arg == L"--version") {
      request.kind = Request::kVersion;
      return true;
    }
    if (at == 1) {
      if (arg != L"machine" && arg != L"package") {
        error = L"cannot take " + Quoted(arg) + L": the verb is machine or package";
        return false;
      }
      request.verb = arg;
      continue;
    }
    // "-" alone is standard input; anything else that starts with "-" is an option.
    if (arg.size() < 2 || arg[0] != L'-') {
      request.operands.push_back(at);
      continue;
    }
    size_t equals = arg.rfind(L"--", 0) == 0 ? arg.find(L'=') : std::wstring::npos;
    std::wstring name = arg.substr(0, equals);
    bool valued = IsValued(name, request.verb);
    if (!valued && !IsFlag(name)) {
      error = L"cannot take " + Quoted(arg) + L": no such option" +
              (request.verb == L"package" ? L" of the package verb" : L" of the machine verb");
      return false;
    }
    if (!valued && equals != std::wstring::npos) {
      error = L"cannot take " + Quoted(arg) + L": " + name + L" takes no value";
      return false;
    }
    std::wstring value;
    if (valued && equals != std::wstring::npos) {
      value = arg.substr(equals + 1);
    } else if (valued) {
      if (at + 1 == args.size()) {
        error = name + L" needs a value";
        return false;
      }
      value = args[++at];
    }
    if (!TakeOption(name, value, request, error)) return false;
  }
  if (request.verb.empty()) error = L"no verb: machine or package";
  return !request.verb.empty();
}

// Whether a file the run reads or writes names no file that exists.
bool IsMissing(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// What the installer's engine cannot open for its path's length, said before anything tries:
// Windows Installer is not long-path aware, and Wine's engine crashes opening a path over
// MAX_PATH, in the \\?\ form too. Empty when the length is none of its concern.
std::wstring TooLongForEngine(const std::wstring& path) {
  std::wstring full = FullPath(WithoutLongForm(path));
  if (full.size() < MAX_PATH) return L"";
  return Quoted(path) + L": its full path is " + std::to_wstring(full.size()) +
         L" characters, more than the 259 the installer's engine opens (MAX_PATH, with or "
         L"without the \\\\?\\ prefix): copy the package to a shorter path";
}

// A SARIF log written over a file the run reads would destroy that input: the run is refused
// before it reads anything when --sarif names one, however spelt (see IsSameFile).
bool IsSarifOnto(const Request& request, const std::wstring& input) {
  return !request.options.sarif.empty() && IsSameFile(request.options.sarif, input);
}

int RefuseSarifOnto(const Request& request, const std::wstring& what) {
  return CannotUse(L"--sarif: " + Quoted(request.options.sarif) + L" is " + what);
}

int RunPackage(const std::vector<std::wstring>& args, const Request& request) {
  if (request.operands.empty()) return CannotTake(L"package: no FILE.msi given");
  if (request.operands.size() > 1) {
    return CannotTake(L"cannot take " + Quoted(args[request.operands[1]]) +
                      L": the package verb checks one FILE.msi");
  }
  const std::wstring& path = args[request.operands[0]];
  std::wstring tooLong = TooLongForEngine(path);
  if (!tooLong.empty()) return CannotUse(tooLong);
  if (IsMissing(path)) return CannotUse(Quoted(path) + L" does not exist");
  if (IsSarifOnto(request, path)) return RefuseSarifOnto(request, L"the package itself");
  return CheckPackage(path.c_str(), request.options, request.timeLimit);
}

// The machine verb's input, as ReadActionDataInput takes it: the options' form, or the operands,
// which must stand together so that pasted action data is taken as typed.
int RunMachine(int argc, wchar_t** argv, const Request& request) {
  const std::vector<size_t>& operands = request.operands;
  std::wstring error;
  ActionDataInput input;
  if (!request.inputForm.empty()) {
    size_t extra = request.inputForm == L"--log" ? 1 : 0;
    if (operands.size() > extra) {
      return CannotTake(L"cannot take " + Quoted(argv[operands[extra]]) + L" with " +
                        request.inputForm);
    }
    if (IsMissing(request.inputFile))
      return CannotUse(Quoted(request.inputFile) + L" does not exist");
    if (IsSarifOnto(request, request.inputFile))
      return RefuseSarifOnto(request, L"the " + request.inputForm + L" file itself");
    std::vector<std::wstring> form{argv[0], argv[1], request.inputForm, request.inputFile};
    if (!operands.empty()) form.push_back(argv[operands[0]]);
    std::vector<wchar_t*> formed;
    for (std::wstring& arg : form) formed.push_back(arg.data());
    if (!ReadActionDataInput(static_cast<int>(formed.size()), formed.data(), 2, input, error)) {
      return CannotUse(error);
    }
    return CheckMachine(input, request.options);
  }
  for (size_t at = 1; at < operands.size(); ++at) {
    if (operands[at] != operands[at - 1] + 1) {
      return CannotTake(L"cannot take " + Quoted(argv[operands[at - 1] + 1]) +
                        L" inside the action data: options go before or after it");
    }
  }
  int start = operands.empty() ? argc : static_cast<int>(operands[0]);
  int end = operands.empty() ? argc : static_cast<int>(operands.back()) + 1;
  if (!ReadActionDataInput(end, argv, start, input, error)) {
    return error.empty() ? CannotTake(L"cannot take the action data") : CannotUse(error);
  }
  return CheckMachine(input, request.options);
}

int Run(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv, argv + argc);
  Request request;
  std::wstring error;
  if (!ReadRequest(args, request, error)) return CannotTake(error);
  if (request.kind == Request::kHelp) {
    PrintUsage();
    return kWouldRun;
  }
  if (request.kind == Request::kVersion) {
    PrintLine(std::wstring(L"custact-check ") + ToolVersion());
    return kWouldRun;
  }
  if (request.verb == L"package") return RunPackage(args, request);
  return RunMachine(argc, argv, request);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // This program's own disposable children: see core/child_process.h. A request it cannot serve
  // is a fault of the program that asked.
  if (argc >= 2 && std::wstring(argv[1]) == kChildVerb) {
    int status = ServeChildRequest(argc, argv);
    return status == 0 ? 0 : kToolFault;
  }
  SetUnhandledExceptionFilter(ReportFault);
  EndRunOnInterrupt();
  try {
    return RunStatus(Run(argc, argv));
  } catch (const std::bad_alloc&) {
    PrintError(L"custact-check: the check could not finish: out of memory");
    return RunStatus(kToolFault);
  }
}
