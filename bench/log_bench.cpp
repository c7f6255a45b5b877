// custact-check machine --log on generated verbose logs of growing size: reading the file,
// decoding it and finding the action's property, as the verb does, in one pass over the log; and
// the peak memory of a process that does only that, for logs of 10 MB to 1 GB.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "machine/action_data_input.h"
#include "support/process_run.h"
#include "timing.h"

namespace {

// A verbose log's usual lines, or lines that begin a property but never give its value (a log
// written by another tool), with the action's property near the end.
std::string VerboseLog(int lines, bool usual) {
  std::string log = "=== Verbose logging started: 23/12/2026  08:15:30  Build type: SHIP UNICODE ===\r\n";
  for (int i = 0; i < lines; ++i) {
    std::string n = std::to_string(i);
    switch (usual ? i % 4 : 4) {
      case 4: log += "PROPERTY CHANGE: Adding P" + n + "\r\n"; break;
      case 0:
        log += "MSI (s) (4C:3C) [08:15:31:120]: PROPERTY CHANGE: Adding Property" + n +
               " property. Its value is 'C:\\Program Files (x86)\\Sample\\" + n + "\\'.\r\n";
        break;
      case 1:
        log += "MSI (s) (4C:3C) [08:15:31:121]: PROPERTY CHANGE: Modifying Counter property. Its "
               "current value is '" + n + "'. Its new value: '" + std::to_string(i + 1) + "'.\r\n";
        break;
      case 2: log += "Action start 08:15:31: Action" + n + ".\r\n"; break;
      default:
        log += "MSI (s) (4C:48) [08:15:32:200]: Component: C" + n +
               "; Installed: Absent;   Request: Local;   Action: Local\r\n";
    }
    if (i == lines - 10) {
      log += "MSI (s) (4C:3C) [08:15:31:122]: PROPERTY CHANGE: Adding InstallCheck property. Its "
             "value is '/reqversion=2.0.50727 /action=install \"C:\\windows\\temp\\app.config\"'.\r\n";
    }
  }
  return log + "=== Verbose logging stopped: 23/12/2026  08:15:33 ===\r\n";
}

// A verbose log of `bytes` or a little more, written a block at a time, the action's property near
// its end.
void WriteLargeLog(const std::wstring& path, uint64_t bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  std::string block = VerboseLog(40000, true);
  block = block.substr(0, block.rfind("MSI (s) (4C:3C) [08:15:31:122]: PROPERTY CHANGE: Adding InstallCheck"));
  DWORD written = 0;
  for (uint64_t total = 0; total < bytes; total += block.size()) {
    WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
  }
  std::string end = VerboseLog(20, true);
  WriteFile(file, end.data(), static_cast<DWORD>(end.size()), &written, nullptr);
  CloseHandle(file);
}

size_t PeakWorkingSet() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakWorkingSetSize;
}

// The probe: this program again, reading one log as the verb does; it prints its peak working
// set before and after, in bytes.
int Probe(const wchar_t* path) {
  size_t before = PeakWorkingSet();
  std::wstring arguments[] = {L"custact-check", L"machine", L"--log", path};
  wchar_t* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data()};
  ActionDataInput input;
  std::wstring error;
  double start = Seconds();
  bool read = ReadActionDataInput(4, argv, 2, input, error);
  double seconds = Seconds() - start;
  std::printf("%zu %zu %.2f %s\n", before, PeakWorkingSet(), seconds,
              read && input.text.find(L"/reqversion=2.0.50727") == 0 ? "read" : "not-read");
  return 0;
}

// What the probe printed for the log at `path`.
std::string RunProbe(const std::wstring& path) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return RunProgram(self, L"--probe " + CommandLineArgument(path)).output;
}

void PrintPeaks(const std::wstring& path) {
  std::printf("\n| build | log (MB) | --log peak working set (MB) | beyond the probe's start (MB) | --log (s) |\n");
  std::printf("| --- | ---: | ---: | ---: | ---: |\n");
  for (uint64_t megabytes : {10, 200, 1000}) {
    WriteLargeLog(path, megabytes * 1000000);
    size_t before = 0, after = 0;
    double seconds = 0;
    char verdict[16] = "";
    std::string output = RunProbe(path);
    if (std::sscanf(output.c_str(), "%zu %zu %lf %15s", &before, &after, &seconds, verdict) != 4 ||
        std::string(verdict) != "read") {
      std::printf("| %s | %llu | not read: %s | | |\n", BuildName(), static_cast<unsigned long long>(megabytes),
                  output.c_str());
      continue;
    }
    std::printf("| %s | %llu | %.1f | %.1f | %.1f |\n", BuildName(), static_cast<unsigned long long>(megabytes),
                after / 1e6, (after - before) / 1e6, seconds);
  }
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

double SecondsToRead(const std::wstring& path) {
  std::wstring arguments[] = {L"custact-check", L"machine", L"--log", path};
  wchar_t* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data()};
  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
    ActionDataInput input;
    std::wstring error;
    double start = Seconds();
    bool read = ReadActionDataInput(4, argv, 2, input, error);
    runs.push_back(Seconds() - start);
    if (!read || input.text.find(L"/reqversion=2.0.50727") != 0) std::printf("not read\n");
  }
  return Median(runs);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"--probe") return Probe(argv[2]);
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  std::wstring path = std::wstring(folder) + L"custact-log-bench.log";
  // Each row names the build that measured it, so that bench.sh sets the builds' rows in one table.
  std::printf("| build | log | lines | size (MB) | --log (ms, median of 5) | ratio to 10,000 lines |\n");
  std::printf("| --- | --- | ---: | ---: | ---: | ---: |\n");
  for (bool usual : {true, false}) {
    double base = 0;
    for (int lines : {10000, 40000, 100000}) {
      std::string log = VerboseLog(lines, usual);
      WriteFileBytes(path, log);
      double seconds = SecondsToRead(path);
      if (lines == 10000) base = seconds;
      std::printf("| %s | %s | %d | %.1f | %.1f | %.1f |\n", BuildName(),
                  usual ? "usual lines" : "values never given", lines, log.size() / 1e6, seconds * 1000,
                  seconds / base);
    }
  }
  PrintPeaks(path);
  DeleteFileW(path.c_str());
  return 0;
}
