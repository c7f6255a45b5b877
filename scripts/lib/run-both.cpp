// Stands in for custact-check.exe beside the test programs while scripts/compare-builds.sh runs
// them: the old build's tool and then the new build's are run with this run's arguments, standard
// input and folder, in each output form (as given, --sarif, --verbose, --ice), every output kept
// in a record as scripts/lib/run-both.sh keeps them; this run ends as the new build's given run.
// Reads COMPARE_OLD, COMPARE_NEW (the build folders) and COMPARE_RECORDS, as Unix paths.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  ~OwnedHandle() { Close(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE* Out() { return &handle_; }
  HANDLE Get() const { return handle_; }
  void Close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct ToolRun {
  DWORD status = 0xFFFFFFFF;
  std::string output;  // standard output and standard error, in the order written
};

// A Unix path from the environment as Wine's drive Z: names it.
std::wstring WindowsPathOf(const wchar_t* variable) {
  wchar_t value[MAX_PATH] = {};
  GetEnvironmentVariableW(variable, value, MAX_PATH);
  std::wstring path = L"Z:";
  for (const wchar_t* at = value; *at != L'\0'; ++at) path += *at == L'/' ? L'\\' : *at;
  return path;
}

std::string ReadAll(HANDLE from) {
  std::string bytes;
  char chunk[4096];
  DWORD read = 0;
  while (ReadFile(from, chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
  return bytes;
}

void WriteAll(HANDLE to, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(to, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  OwnedHandle file;
  *file.Out() = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  WriteAll(file.Get(), bytes);
}

std::string Utf8(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string bytes(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

// This run's command line without its program, as the test wrote it.
std::wstring GivenArguments() {
  const wchar_t* line = GetCommandLineW();
  if (*line == L'"') {
    for (++line; *line != L'\0' && *line != L'"'; ++line) {}
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

ToolRun RunTool(const std::wstring& program, const std::wstring& arguments, const std::string& input) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  OwnedHandle outputRead, outputWrite, inputRead, inputWrite;
  CreatePipe(outputRead.Out(), outputWrite.Out(), &inherit, 0);
  CreatePipe(inputRead.Out(), inputWrite.Out(), &inherit, 0);
  SetHandleInformation(outputRead.Get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(inputWrite.Get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = outputWrite.Get();
  startup.hStdError = outputWrite.Get();
  startup.hStdInput = inputRead.Get();
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  PROCESS_INFORMATION process = {};
  ToolRun run;
  // Wine at times fails a start with an internal error while many start at once: the tool never
  // ran, so it is started again.
  BOOL started = FALSE;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &process);
    if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  if (!started) {
    run.output = "CreateProcessW failed (error " + std::to_string(GetLastError()) + ")";
    return run;
  }
  OwnedHandle processHandle, threadHandle;
  *processHandle.Out() = process.hProcess;
  *threadHandle.Out() = process.hThread;
  outputWrite.Close();
  inputRead.Close();
  // The input goes in from a thread of its own, so neither pipe can hold the other up.
  std::thread feeder([&] {
    WriteAll(inputWrite.Get(), input);
    inputWrite.Close();
  });
  run.output = ReadAll(outputRead.Get());
  feeder.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.status);
  return run;
}

// One form, the old build's run and then the new one's, kept in a record folder of its own.
ToolRun RunBoth(const std::wstring& form, const std::wstring& verb, const std::wstring& option,
                const std::wstring& rest, const std::string& input) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  std::wstring record = WindowsPathOf(L"COMPARE_RECORDS") + L"\\w" + std::to_wstring(now.QuadPart) + L"-" +
                        std::to_wstring(GetCurrentProcessId()) + L"-" + form;
  CreateDirectoryW(record.c_str(), nullptr);
  std::wstring sarif = record + L"\\out.sarif";
  std::wstring arguments = verb;
  if (option == L"--sarif") arguments += L" --sarif \"" + sarif + L"\"";
  else if (!option.empty()) arguments += L" " + option;
  if (!rest.empty()) arguments += L" " + rest;
  wchar_t folder[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, folder);
  WriteFileBytes(record + L"\\form", Utf8(form) + "\n");
  WriteFileBytes(record + L"\\args", Utf8(arguments) + "\n");
  WriteFileBytes(record + L"\\cwd", Utf8(folder) + "\n");
  ToolRun run;
  for (const wchar_t* build : {L"old", L"new"}) {
    std::wstring tool = WindowsPathOf(build == std::wstring(L"old") ? L"COMPARE_OLD" : L"COMPARE_NEW") +
                        L"\\custact-check.exe";
    run = RunTool(tool, arguments, input);
    WriteFileBytes(record + L"\\" + build + L".out", run.output);
    WriteFileBytes(record + L"\\" + build + L".status", std::to_string(run.status) + "\n");
    if (option == L"--sarif") MoveFileW(sarif.c_str(), (record + L"\\" + build + L".sarif").c_str());
  }
  return run;
}

}  // namespace

int wmain() {
  std::string input = ReadAll(GetStdHandle(STD_INPUT_HANDLE));
  std::wstring given = GivenArguments();
  size_t space = given.find(L' ');
  std::wstring verb = given.substr(0, space);
  std::wstring rest = space == std::wstring::npos ? L"" : given.substr(space + 1);
  ToolRun run = RunBoth(L"given", verb, L"", rest, input);
  if (verb == L"machine" || verb == L"package") {
    RunBoth(L"sarif", verb, L"--sarif", rest, input);
    RunBoth(L"verbose", verb, L"--verbose", rest, input);
    RunBoth(L"ice", verb, L"--ice", rest, input);
  }
  WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), run.output);
  return static_cast<int>(run.status);
}
