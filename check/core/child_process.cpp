#include "core/child_process.h"

#include "core/path_form.h"
#include "core/text_bridge.h"
#include "platform/handles.h"

namespace {

// Far more than any answer; the pipe is drained while the child runs, so this bounds nothing.
constexpr DWORD kPipeBytes = 65536;
constexpr DWORD kPollMilliseconds = 10;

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

// The answer is UTF-16 as the child had it, so any text, lone surrogates too, comes back unchanged.
std::wstring FromUtf16(const std::string& bytes) {
  std::wstring text(bytes.size() / 2, L'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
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
      answer.text = FromUtf16(bytes);
      return answer;
    }
  }
  GetExitCodeProcess(process, &answer.code);
  answer.text = FromUtf16(bytes);
  // A library's own code may end the process early, with any status.
  answer.outcome = answer.code == 0 && !answer.text.empty() ? ChildAnswer::kAnswered
                                                             : ChildAnswer::kEnded;
  return answer;
}

std::wstring CommandLine(const std::wstring& program, const std::wstring& request,
                         const std::vector<std::wstring>& arguments) {
  std::wstring line = CommandLineArgument(program) + L" " + kChildVerb + L" " + request;
  for (const std::wstring& argument : arguments) line += L" " + CommandLineArgument(argument);
  return line;
}

// Child side: a crash ends the process with its code before anything else can run.
LONG WINAPI EndWithExceptionCode(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

void WriteAnswer(const std::wstring& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(),
            static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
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
  // Its own faults are reported where this program's are.
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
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

void TellParent(const std::wstring& step) { WriteAnswer(kStepMark + step + L"\n"); }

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
  return L"a child process could not be started (error " + std::to_wstring(answer.code) + L")";
}

int ServeChild(int argc, wchar_t** argv, const std::vector<ChildRequest>& requests) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(EndWithExceptionCode);
  if (argc < 3) return 2;
  std::wstring name = argv[2];
  std::vector<std::wstring> arguments(argv + 3, argv + argc);
  for (const ChildRequest& request : requests) {
    if (name != request.name) continue;
    WriteAnswer(request.answer(arguments));
    // Ended here: detach code of a library the request loaded must not change the outcome.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
  }
  return 2;
}
