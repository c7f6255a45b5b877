#include "core/console.h"

#include <windows.h>
#include <tlhelp32.h>

#include "core/basics.h"
#include "core/exit_status.h"
#include "core/private_folder.h"
#include "core/text_bridge.h"
#include "platform/handles.h"

namespace {

// How long an interrupted run waits for each of its children to end, and how many rounds of
// 50 ms in a row without one it waits before it ends.
constexpr DWORD kEndWait = 5000;
constexpr int kQuietRounds = 3;
constexpr DWORD kRoundPause = 50;

std::wstring Escaped(const std::wstring& line) {
  std::wstring text;
  text.reserve(line.size() + 2);
  for (size_t at = 0; at < line.size(); ++at) {
    wchar_t unit = line[at];
    text += IsShownByNumber(line, at) ? ByNumber(unit) : std::wstring(1, unit);
  }
  return text;
}

void Write(DWORD which, const std::wstring& text) {
  HANDLE output = GetStdHandle(which);
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(output, &mode)) {
    // Consoles take a bounded amount per call.
    constexpr size_t kChunk = 8192;
    for (size_t at = 0, count = 0; at < text.size(); at += count) {
      count = text.size() - at < kChunk ? text.size() - at : kChunk;
      if (count == kChunk && IS_HIGH_SURROGATE(text[at + count - 1])) --count;
      WriteConsoleW(output, text.data() + at, static_cast<DWORD>(count), &written, nullptr);
    }
    return;
  }
  std::string utf8 = ToUtf8(text);
  WriteFile(output, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

void PrintLine(const std::wstring& line) { Write(STD_OUTPUT_HANDLE, Escaped(line) + L"\r\n"); }
void PrintError(const std::wstring& line) { Write(STD_ERROR_HANDLE, Escaped(line) + L"\r\n"); }

void PrintRecord(const std::vector<std::wstring>& fields) {
  std::wstring text;
  for (size_t at = 0; at < fields.size(); ++at)
    text += (at == 0 ? L"" : L"\t") + Escaped(fields[at]);
  Write(STD_OUTPUT_HANDLE, text + L"\r\n");
}

namespace {

// Every process this one started, and theirs: a process's parent is known by its id.
std::vector<DWORD> Descendants() {
  std::vector<DWORD> found{GetCurrentProcessId()};
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return {};
  std::vector<PROCESSENTRY32W> processes;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
       more = Process32NextW(snapshot.Get(), &entry)) {
    processes.push_back(entry);
  }
  for (size_t at = 0; at < found.size(); ++at) {
    for (const PROCESSENTRY32W& process : processes) {
      if (process.th32ParentProcessID == found[at] && process.th32ProcessID != found[at])
        found.push_back(process.th32ProcessID);
    }
  }
  found.erase(found.begin());
  return found;
}

// Ends them and waits until they have ended, so that no file of theirs stays open; true when
// there were any.
bool EndDescendants() {
  std::vector<DWORD> descendants = Descendants();
  for (DWORD id : descendants) {
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    if (!process) continue;
    TerminateProcess(process.Get(), kInterrupted);
    WaitForSingleObject(process.Get(), kEndWait);
  }
  return !descendants.empty();
}

// On the handler's own thread, while the run's thread goes on: that thread may start another
// child until it sees its children end, and may report their end, so its output is taken first;
// a run whose output is taken waits at its end for this to end the process (see RunStatus).
BOOL WINAPI EndInterrupted(DWORD event) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, INVALID_HANDLE_VALUE);
  SetStdHandle(STD_ERROR_HANDLE, INVALID_HANDLE_VALUE);
  for (int quiet = 0; quiet < kQuietRounds;) {
    quiet = EndDescendants() ? 0 : quiet + 1;
    Sleep(kRoundPause);
  }
  RemoveOwnPrivateFolders();
  SetStdHandle(STD_ERROR_HANDLE, error);
  PrintError(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT
                 ? L"custact-check: interrupted"
                 : L"custact-check: ended with its console");
  ExitProcess(kInterrupted);
}

}  // namespace

void EndRunOnInterrupt() { SetConsoleCtrlHandler(EndInterrupted, TRUE); }

int RunStatus(int status) {
  if (GetStdHandle(STD_OUTPUT_HANDLE) == INVALID_HANDLE_VALUE &&
      GetStdHandle(STD_ERROR_HANDLE) == INVALID_HANDLE_VALUE) {
    Sleep(INFINITE);
  }
  return status;
}
