#include "core/child_process.h"

#include <cwchar>

#include "core/basics.h"
#include "core/console.h"
#include "core/exit_status.h"
#include "core/fault.h"
#include "core/path_form.h"
#include "core/private_folder.h"
#include "core/text_bridge.h"
#include "platform/handles.h"

namespace {

// Far more than any answer; the pipe is drained while the child runs, so this bounds nothing.
constexpr DWORD kPipeBytes = 65536;
constexpr DWORD kPollMilliseconds = 10;
constexpr wchar_t kOwnEndMark = L'\x1D';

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

// All that waits in the pipe, in one read: a child blocked on a full pipe goes on at once.
void Drain(HANDLE pipe, std::string& bytes) {
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    size_t at = bytes.size();
    bytes.resize(at + available);
    DWORD read = 0;
    bool got = ReadFile(pipe, &bytes[at], available, &read, nullptr);
    bytes.resize(at + (got ? read : 0));
    if (!got || read == 0) return;
  }
}

}  // namespace

// One child while it runs: its job, its process and what it has written so far.
struct RunningChild {
  UniqueHandle job;
  UniqueHandle process;
  UniqueHandle output;
  std::string bytes;
  ULONGLONG deadline = 0;
  bool running = false;
  ChildAnswer answer;  // its fate, once it is no longer running
};

namespace {

// Reads what the child wrote; once it has ended or its time is up, its fate. The job ends a
// child whose time is up.
void Check(RunningChild& child) {
  DWORD waited = WaitForSingleObject(child.process.Get(), 0);
  Drain(child.output.Get(), child.bytes);
  if (waited == WAIT_TIMEOUT && GetTickCount64() < child.deadline) return;
  // UTF-16 as the child had it, so any text, lone surrogates too, comes back unchanged.
  child.answer.text = Utf16Units(child.bytes.data(), child.bytes.size(), false);
  if (waited == WAIT_TIMEOUT) {
    TerminateJobObject(child.job.Get(), ERROR_TIMEOUT);
    WaitForSingleObject(child.process.Get(), INFINITE);
    child.answer.outcome = ChildAnswer::kTimedOut;
  } else {
    GetExitCodeProcess(child.process.Get(), &child.answer.code);
    // Only a closed answer is one. Without it, a child that ended by its own hand left its
    // line, and a crash its filter could not tell (the job ends it with the code) is still one;
    // with neither, it was ended from outside, or a library's code ended it.
    const std::wstring mark = std::wstring(1, kOwnEndMark) + L"\n";
    const std::wstring& text = child.answer.text;
    bool ownEnd = text.compare(0, mark.size(), mark) == 0 ||
                  text.find(L"\n" + mark) != std::wstring::npos || child.answer.code >= 0xC0000000;
    child.answer.outcome = child.answer.code == 0 && ReadAnswer(child.answer.text,
                                                                  child.answer.records)
                               ? ChildAnswer::kAnswered
                           : ownEnd ? ChildAnswer::kEnded
                                    : ChildAnswer::kEndedFromOutside;
  }
  child.running = false;
  child.job.Reset();
  child.process.Reset();
  child.output.Reset();
}

std::wstring CommandLine(const std::wstring& program, const std::wstring& request,
                         const std::vector<std::wstring>& arguments) {
  std::wstring line = CommandLineArgument(program) + L" " + kChildVerb + L" " + request;
  for (const std::wstring& argument : arguments) line += L" " + CommandLineArgument(argument);
  return line;
}

void WriteAnswer(const std::wstring& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(),
            static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
}

// Whether this process serves a request: its command line's second argument is the hidden verb.
bool StartedAsChild() {
  const wchar_t* line = GetCommandLineW();
  if (*line == L'"') {
    line = std::wcschr(line + 1, L'"');
    if (line == nullptr) return false;
    ++line;
  }
  while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  while (*line == L' ' || *line == L'\t') ++line;
  size_t verb = std::wcslen(kChildVerb);
  return std::wcsncmp(line, kChildVerb, verb) == 0 &&
         (line[verb] == L'\0' || line[verb] == L' ' || line[verb] == L'\t');
}

}  // namespace

namespace {

// The attribute that limits what a child inherits to `handles`; Get() is null when it could not
// be made.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list);
      return;
    }
    list_ = list;
  }
  ~InheritedHandles() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;  // read by CreateProcessW, so kept until the list goes
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Before Windows 8 a console handle is no kernel handle (its low two bits are set): it cannot be
// listed for inheritance, and a child without a console could not write to it anyway.
bool IsOldConsoleHandle(HANDLE handle) {
  return (reinterpret_cast<uintptr_t>(handle) & 3) == 3 && GetFileType(handle) == FILE_TYPE_CHAR;
}

// An inheritable copy of this process's standard error, or none when it has none: the child's
// own faults are told where this program's are.
UniqueHandle InheritableError() {
  UniqueHandle copy;
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE && !IsOldConsoleHandle(error)) {
    DuplicateHandle(GetCurrentProcess(), error, GetCurrentProcess(), copy.Put(), 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
  }
  return copy;
}

// Starts the call suspended, puts it in a job of its own, then lets it run; on failure the
// child's answer says why it did not start.
void StartOnce(const ChildCall& call, RunningChild& child) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  UniqueHandle childOutput;
  child.job = KillOnCloseJob();
  if (!child.job || !CreatePipe(child.output.Put(), childOutput.Put(), &inherit, kPipeBytes) ||
      !SetHandleInformation(child.output.Get(), HANDLE_FLAG_INHERIT, 0)) {
    child.answer.code = GetLastError();
    return;
  }
  UniqueHandle childError = InheritableError();
  std::vector<HANDLE> handles{childOutput.Get()};
  if (childError) handles.push_back(childError.Get());
  handles.insert(handles.end(), call.inherited.begin(), call.inherited.end());
  InheritedHandles inherited(handles);
  if (inherited.Get() == nullptr) {
    child.answer.code = GetLastError();
    return;
  }
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdOutput = childOutput.Get();
  startup.StartupInfo.hStdError = childError.Get();
  startup.lpAttributeList = inherited.Get();
  std::wstring program = OwnPath();
  std::wstring line = CommandLine(program, call.request, call.arguments);
  PROCESS_INFORMATION started = {};
  // Suspended until it is in the job, so nothing it starts can escape the job. No console, as
  // the custom-action server has none: Wine's console host for a child ended while it starts
  // has outlived it, holding the parent's standard error open.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      call.directory.empty() ? nullptr : call.directory.c_str(),
                      &startup.StartupInfo, &started)) {
    child.answer.code = GetLastError();
    return;
  }
  child.process = UniqueHandle(started.hProcess);
  UniqueHandle thread(started.hThread);
  if (!AssignProcessToJobObject(child.job.Get(), child.process.Get())) {
    child.answer.code = GetLastError();
    TerminateProcess(child.process.Get(), ERROR_TIMEOUT);
    child.process.Reset();
    return;
  }
  child.deadline = GetTickCount64() + call.timeLimit;
  child.running = true;
  ResumeThread(thread.Get());
}

// Wine's process start has failed now and then, with many starting at once, with an internal
// error that the next start does not meet: a second try, and no more.
void Start(const ChildCall& call, RunningChild& child) {
  StartOnce(call, child);
  if (!child.running && child.answer.code == ERROR_INTERNAL_ERROR) StartOnce(call, child);
}

}  // namespace

ChildBatch::ChildBatch(size_t atOnce)
    : atOnce_(atOnce == 0 || atOnce > MAXIMUM_WAIT_OBJECTS ? MAXIMUM_WAIT_OBJECTS : atOnce) {}

ChildBatch::~ChildBatch() = default;

size_t ChildBatch::Add(const ChildCall& call) {
  calls_.push_back(call);
  children_.push_back(std::make_unique<RunningChild>());
  StartWhilePlaces();
  return calls_.size() - 1;
}

void ChildBatch::StartWhilePlaces() {
  for (; next_ < calls_.size() && running_ < atOnce_; ++next_) {
    Start(calls_[next_], *children_[next_]);
    if (children_[next_]->running) ++running_;
  }
}

std::vector<ChildAnswer> ChildBatch::Wait() {
  while (next_ < calls_.size() || running_ > 0) {
    StartWhilePlaces();
    std::vector<HANDLE> processes;
    for (auto& child : children_) {
      if (child->running) processes.push_back(child->process.Get());
    }
    if (!processes.empty()) {
      WaitForMultipleObjects(static_cast<DWORD>(processes.size()), processes.data(), FALSE,
                             kPollMilliseconds);
    }
    for (auto& child : children_) {
      if (!child->running) continue;
      Check(*child);
      if (!child->running) --running_;
    }
  }
  std::vector<ChildAnswer> answers;
  for (auto& child : children_) answers.push_back(std::move(child->answer));
  calls_.clear();
  children_.clear();
  next_ = 0;
  return answers;
}

std::vector<ChildAnswer> RunChildren(const std::vector<ChildCall>& calls, size_t atOnce) {
  ChildBatch batch(atOnce);
  for (const ChildCall& call : calls) batch.Add(call);
  return batch.Wait();
}

void TellParent(const std::wstring& step) { WriteAnswer(kStepMark + step + L"\n"); }

void TellParentAbout(const std::wstring& step, const std::wstring& subject) {
  WriteAnswer(kStepMark + step + L"\t" + EscapedField(subject) + L"\n");
}

void TellParentOfOwnEnd() {
  if (!StartedAsChild() || GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_PIPE) return;
  WriteAnswer(std::wstring(1, kOwnEndMark) + L"\n");
}

void EndIfEndedFromOutside(const ChildAnswer& answer) {
  if (answer.outcome != ChildAnswer::kEndedFromOutside) return;
  if (StartedAsChild()) {
    WriteAnswer(answer.text);
    TerminateProcess(GetCurrentProcess(), answer.code);
  }
  std::wstring step = LastStep(answer.text);
  RemoveOwnPrivateFolders();
  PrintError(L"custact-check: the check was ended from outside: one of its processes ended "
             L"with exit status " + std::to_wstring(answer.code) +
             L", with no answer and no crash, while " + (step.empty() ? L"starting" : step) +
             L"; nothing was judged: run it again");
  ExitProcess(static_cast<UINT>(RunStatus(kEndedFromOutside)));
}

void EndAsChild(const ChildAnswer& answer, DWORD timeLimit) {
  WriteAnswer(answer.text);
  // The parent's own limit, a little later than the child's, ends this one.
  if (answer.outcome == ChildAnswer::kTimedOut) Sleep(INFINITE);
  // Ended as the child was: its text carries the line of its own end, or none.
  if (answer.outcome == ChildAnswer::kEnded || answer.outcome == ChildAnswer::kEndedFromOutside)
    TerminateProcess(GetCurrentProcess(), answer.code);
  EndWithToolFault(ChildFate(answer, timeLimit));
}

namespace {

// The last line that starts with the step mark, without the mark; a mark inside a line (in an
// answer's field) starts none.
std::wstring LastStepLine(const std::wstring& text) {
  size_t mark = text.rfind(std::wstring(L"\n") + kStepMark);
  if (mark != std::wstring::npos) ++mark;
  else if (!text.empty() && text[0] == kStepMark) mark = 0;
  else return L"";
  size_t end = text.find(L'\n', mark);
  return text.substr(mark + 1, end == std::wstring::npos ? std::wstring::npos : end - mark - 1);
}

}  // namespace

std::wstring LastStep(const std::wstring& text) {
  std::wstring line = LastStepLine(text);
  return line.substr(0, line.find(L'\t'));
}

std::wstring LastStepSubject(const std::wstring& text) {
  std::wstring line = LastStepLine(text);
  size_t tab = line.find(L'\t');
  return tab == std::wstring::npos ? L"" : FieldsOf(line.substr(tab + 1))[0];
}

std::wstring ChildFate(const ChildAnswer& answer, DWORD timeLimit) {
  switch (answer.outcome) {
    case ChildAnswer::kAnswered: return L"answered";
    case ChildAnswer::kEnded:
      if (answer.code >= 0xC0000000) return L"crashed with exception 0x" + Hex(answer.code, 8);
      return L"ended with exit status " + std::to_wstring(answer.code) + L" before answering";
    case ChildAnswer::kEndedFromOutside:
      return L"ended with exit status " + std::to_wstring(answer.code) +
             L", with no answer and no crash: it was ended from outside";
    case ChildAnswer::kTimedOut:
      return L"did not end within " + std::to_wstring(timeLimit / 1000) + L" s";
    case ChildAnswer::kNotStarted: break;
  }
  return L"a child process could not be started (error " + std::to_wstring(answer.code) + L")";
}

int ServeChild(int argc, wchar_t** argv, const std::vector<ChildRequest>& requests) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(EndChildOnFault);
  if (argc < 3) {
    TellParentOfOwnEnd();
    return 2;
  }
  std::wstring name = argv[2];
  std::vector<std::wstring> arguments(argv + 3, argv + argc);
  for (const ChildRequest& request : requests) {
    if (name != request.name) continue;
    Answer answer = request.answer(arguments);
    // Arguments the request cannot take.
    if (answer.Empty()) {
      TellParentOfOwnEnd();
      return 2;
    }
    WriteAnswer(answer.Closed());
    // Ended here: detach code of a library the request loaded must not change the outcome.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
  }
  TellParentOfOwnEnd();
  return 2;
}
