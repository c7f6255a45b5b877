// The disposable child: its answer comes back whole, and a child that crashes, ends early or hangs
// gives its fate instead, never a dialog or a hang of the parent. This program is its own child.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/fault.h"

namespace {

constexpr DWORD kLimit = 3000;

std::wstring Echo(const std::vector<std::wstring>& arguments) {
  std::wstring text;
  for (const std::wstring& argument : arguments) text += L"[" + argument + L"]";
  return text;
}

std::wstring Crash(const std::vector<std::wstring>&) {
  *static_cast<volatile int*>(nullptr) = 1;
  return L"unreachable";
}

// A fault in the tool's own code, as the verbs report it.
std::wstring ToolFault(const std::vector<std::wstring>&) {
  SetUnhandledExceptionFilter(ReportFault);
  return Crash({});
}

std::wstring Exit(const std::vector<std::wstring>&) {
  ExitProcess(7);
}

std::wstring Hang(const std::vector<std::wstring>&) {
  for (;;) Sleep(1000);
}

// Starts another copy that hangs, and answers its process id.
std::wstring StartHanging(const std::vector<std::wstring>&) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(path) + L"\" " + kChildVerb + L" hang";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(path, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return L"not started";
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return std::to_wstring(process.dwProcessId);
}

std::wstring Directory(const std::vector<std::wstring>&) {
  wchar_t directory[MAX_PATH];
  return std::wstring(directory, GetCurrentDirectoryW(MAX_PATH, directory));
}

const std::vector<ChildRequest> kRequests = {
    {L"echo", Echo}, {L"crash", Crash}, {L"exit", Exit}, {L"hang", Hang},
    {L"start-hanging", StartHanging}, {L"directory", Directory}, {L"tool-fault", ToolFault},
};

TEST(ChildProcess, GivesTheAnswerOrWhatBecameOfTheChild) {
  struct Case {
    const wchar_t* request;
    std::vector<std::wstring> arguments;
    ChildAnswer::Outcome outcome;
    DWORD code;
    std::wstring text;
    std::wstring fate;
  } cases[] = {
      {L"echo", {L"a b", L"\"quoted\" \\", L"\u00e9\u4e2d", L""}, ChildAnswer::kAnswered, 0,
       L"[a b][\"quoted\" \\][\u00e9\u4e2d][]", L"answered"},
      {L"crash", {}, ChildAnswer::kEnded, 0xC0000005, L"", L"crashed with exception 0xc0000005"},
      {L"exit", {}, ChildAnswer::kEnded, 7, L"", L"ended with exit status 7 before answering"},
      {L"hang", {}, ChildAnswer::kTimedOut, 0, L"", L"did not end within 3 s"},
      {L"no-such-request", {}, ChildAnswer::kEnded, 2, L"",
       L"ended with exit status 2 before answering"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(testing::Message() << entry.request);
    ChildAnswer answer = RunChild(entry.request, entry.arguments, L"", kLimit);
    EXPECT_EQ(answer.outcome, entry.outcome);
    EXPECT_EQ(answer.code, entry.code);
    if (entry.outcome == ChildAnswer::kAnswered) {
      EXPECT_EQ(answer.text, entry.text);
    }
    EXPECT_EQ(ChildFate(answer, kLimit), entry.fate);
  }
}

// The check's own fault: one line and status 3, never a crash report.
TEST(ChildProcess, AFaultOfTheToolEndsItWithOneLineAndStatus3) {
  ChildAnswer answer = RunChild(L"tool-fault", {}, L"", kLimit);
  EXPECT_EQ(answer.outcome, ChildAnswer::kEnded);
  EXPECT_EQ(answer.code, 3u);
  EXPECT_EQ(answer.text.rfind(L"custact-check: the check could not finish: exception 0xc0000005 at 0x", 0), 0u)
      << answer.text.c_str();
  EXPECT_EQ(answer.text.find(L'\n'), answer.text.size() - 1);
}

TEST(ChildProcess, WhatTheChildStartedEndsWithIt) {
  ChildAnswer answer = RunChild(L"start-hanging", {}, L"", kLimit);
  ASSERT_EQ(answer.outcome, ChildAnswer::kAnswered) << ChildFate(answer, kLimit);
  DWORD id = std::stoul(answer.text);
  HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (grandchild == nullptr) return;  // already gone
  EXPECT_EQ(WaitForSingleObject(grandchild, 10000), WAIT_OBJECT_0);
  CloseHandle(grandchild);
}

TEST(ChildProcess, RunsInTheDirectoryGiven) {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  ChildAnswer answer = RunChild(L"directory", {}, system, kLimit);
  ASSERT_EQ(answer.outcome, ChildAnswer::kAnswered) << ChildFate(answer, kLimit);
  EXPECT_EQ(_wcsicmp(answer.text.c_str(), system), 0) << answer.text.c_str();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring(argv[1]) == kChildVerb) {
    return ServeChild(argc, argv, kRequests);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
