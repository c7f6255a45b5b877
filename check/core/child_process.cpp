#include "core/child_process.h"

#include "core/text_bridge.h"
#include "platform/handles.h"

namespace {

// Far more than any answer; the pipe is drained while the child runs, so this bounds nothing.
constexpr DWORD kPipeBytes = 65536;
constexpr DWORD kPollMilliseconds = 10;

// One argument of a command line, quoted as the C run time parses it back.
std::wstring QuotedArgument(const std::wstring& text) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t unit : text) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += unit;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

std::wstring OwnPath() {
  std::wstring path(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length < path.size() ? length : 0);
  return path;
}

// A job that ends every process in it when its last handle closes, and lets none of them wait
// for a debugger or an error report.
UniqueHandle KillOnCloseJob() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    job.Reset();
  }
  return job;
}

void Drain(HANDLE pipe, std::string& bytes) {
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    char chunk[4096];
    DWORD read = 0;
    if (!ReadFile(pipe, chunk, available < sizeof chunk ? available : sizeof chunk, &read,
                  nullptr) || read == 0) {
      return;
    }
    bytes.append(chunk, read);
  }
}

std::wstring FromUtf8(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return L"";
  int size = static_cast<int>(bytes.size());
  int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
  std::wstring text(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, text.data(), length);
  return text;
}

// Reads what the child writes until it ends or the time is up; the job ends it then.
ChildAnswer Await(HANDLE process, HANDLE job, HANDLE output, DWORD timeLimit) {
  ChildAnswer answer;
  std::string bytes;
  ULONGLONG deadline = GetTickCount64() + timeLimit;
  for (;;) {
    DWORD waited = WaitForSingleObject(process, kPollMilliseconds);
    Drain(output, bytes);
    if (waited != WAIT_TIMEOUT) break;
    if (GetTickCount64() >= deadline) {
      TerminateJobObject(job, ERROR_TIMEOUT);
      WaitForSingleObject(process, INFINITE);
      answer.outcome = ChildAnswer::kTimedOut;
      answer.text = FromUtf8(bytes);
      return answer;
    }
  }
  GetExitCodeProcess(process, &answer.code);
  answer.text = FromUtf8(bytes);
  // A library's own code may end the process early, with any status.
  answer.outcome = answer.code == 0 && !answer.text.empty() ? ChildAnswer::kAnswered
                                                             : ChildAnswer::kEnded;
  return answer;
}

std::wstring CommandLine(const std::wstring& program, const std::wstring& request,
                         const std::vector<std::wstring>& arguments) {
  std::wstring line = QuotedArgument(program) + L" " + kChildVerb + L" " + request;
  for (const std::wstring& argument : arguments) line += L" " + QuotedArgument(argument);
  return line;
}

// Child side: a crash ends the process with its code before anything else can run.
LONG WINAPI EndWithExceptionCode(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

void WriteText(const std::wstring& text) {
  std::string utf8;
  if (!text.empty() && text.size() <= 0x7FFFFFFF) {
    int size = static_cast<int>(text.size());
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), bytes, nullptr, nullptr);
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()),
            &written, nullptr);
}

}  // namespace

ChildAnswer RunChild(const std::wstring& request, const std::vector<std::wstring>& arguments,
                     const std::wstring& directory, DWORD timeLimit) {
  ChildAnswer answer;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  UniqueHandle output;
  UniqueHandle childOutput;
  UniqueHandle job = KillOnCloseJob();
  if (!job || !CreatePipe(output.Put(), childOutput.Put(), &inherit, kPipeBytes) ||
      !SetHandleInformation(output.Get(), HANDLE_FLAG_INHERIT, 0)) {
    answer.code = GetLastError();
    return answer;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = childOutput.Get();
  startup.hStdError = childOutput.Get();
  std::wstring program = OwnPath();
  std::wstring line = CommandLine(program, request, arguments);
  PROCESS_INFORMATION started = {};
  // Suspended until it is in the job, so nothing it starts can escape the job.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &startup, &started)) {
    answer.code = GetLastError();
    return answer;
  }
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);
  childOutput.Reset();
  if (!AssignProcessToJobObject(job.Get(), process.Get())) {
    answer.code = GetLastError();
    TerminateProcess(process.Get(), ERROR_TIMEOUT);
    return answer;
  }
  ResumeThread(thread.Get());
  return Await(process.Get(), job.Get(), output.Get(), timeLimit);
}

void TellParent(const std::wstring& step) { WriteText(kStepMark + step + L"\n"); }

std::wstring LastStep(const std::wstring& text) {
  size_t mark = text.rfind(kStepMark);
  if (mark == std::wstring::npos) return L"";
  size_t end = text.find(L'\n', mark);
  return text.substr(mark + 1, end == std::wstring::npos ? std::wstring::npos : end - mark - 1);
}

std::wstring ChildFate(const ChildAnswer& answer, DWORD timeLimit) {
  switch (answer.outcome) {
    case ChildAnswer::kAnswered: return L"answered";
    case ChildAnswer::kEnded:
      if (answer.code >= 0xC0000000) return L"crashed with exception 0x" + Hex(answer.code, 8);
      return L"ended with exit status " + std::to_wstring(answer.code) + L" before answering";
    case ChildAnswer::kTimedOut:
      return L"did not end within " + std::to_wstring(timeLimit / 1000) + L" s";
    case ChildAnswer::kNotStarted: break;
  }
  return L"could not be started (error " + std::to_wstring(answer.code) + L")";
}

int ServeChild(int argc, wchar_t** argv, const std::vector<ChildRequest>& requests) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(EndWithExceptionCode);
  if (argc < 3) return 2;
  std::wstring name = argv[2];
  std::vector<std::wstring> arguments(argv + 3, argv + argc);
  for (const ChildRequest& request : requests) {
    if (name != request.name) continue;
    WriteText(request.answer(arguments));
    // Ended here: detach code of a library the request loaded must not change the outcome.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
  }
  return 2;
}
