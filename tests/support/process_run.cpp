/*
 * Starts a child process with its standard streams on two pipes and hands back its exit code and
 * text, with helpers that pick single lines out of that text. Output is read until the pipe
 * breaks, then the input thread is joined, and only then is the process waited for.
 */
#include "support/process_run.h"

#include <cstdio>
#include <string>
#include <thread>

#include "support/windows_env.h"

ProcessRun RunProgram(const std::wstring& program, const std::wstring& arguments,
                      const std::string& input, const std::wstring& directory) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE outputRead = nullptr, outputWrite = nullptr, inputRead = nullptr, inputWrite = nullptr;
  CreatePipe(&outputRead, &outputWrite, &inherit, 0);
  CreatePipe(&inputRead, &inputWrite, &inherit, 0);
  // The child must not inherit the parent's ends: holding a copy of inputWrite, it would never see
  // its own input end.
  SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = outputWrite;
  startup.hStdError = outputWrite;
  startup.hStdInput = inputRead;
  std::wstring commandLine = CommandLineArgument(program) + L" " + arguments;
  PROCESS_INFORMATION process = {};
  ProcessRun run = {0xFFFFFFFF, ""};
  BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                nullptr, directory.empty() ? nullptr : directory.c_str(), &startup,
                                &process);
  // Taken before the CloseHandle calls, which may change the last error.
  DWORD startError = started ? ERROR_SUCCESS : GetLastError();
  // With this copy open the read loop would never end; with inputRead open the feeder could block
  // for good once the child is gone.
  CloseHandle(outputWrite);
  CloseHandle(inputRead);
  if (!started) {
    CloseHandle(outputRead);
    CloseHandle(inputWrite);
    run.output = "CreateProcessW failed (error " + std::to_string(startError) + ")";
    return run;
  }
  // The input goes in from a thread of its own, so neither pipe can hold the other up.
  std::thread feeder([&] {
    DWORD written = 0;
    if (!input.empty()) WriteFile(inputWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    CloseHandle(inputWrite);
  });
  char chunk[4096];
  DWORD read = 0;
  while (ReadFile(outputRead, chunk, sizeof chunk, &read, nullptr) && read > 0) run.output.append(chunk, read);
  CloseHandle(outputRead);
  feeder.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return run;
}

std::wstring CheckToolPath() { return ExeDirectory() + L"\\..\\custact-check.exe"; }

std::string LineAfter(const std::string& output, const std::string& prefix) {
  size_t at = ("\n" + output).find("\n" + prefix);
  // The added line feeds let a match count only at a line start, and the position found is already
  // the one in `output`: for "a\nkey=1" and "key=" it is 2, so the text starts at 6.
  if (at == std::string::npos) return "(no line)";
  size_t start = at + prefix.size();
  return output.substr(start, output.find_first_of("\r\n", start) - start);
}

std::string ProbeSays(const ProcessRun& run) {
  // An empty prefix matches at 0 and gives the first line, empty if nothing was written; a status
  // of 0xC0000005 then reads "crash 0xc0000005".
  std::string line = LineAfter(run.output, "");
  if (line != "(no line)" && !line.empty()) return line;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", run.status);
  return std::string("crash ") + code;
}
