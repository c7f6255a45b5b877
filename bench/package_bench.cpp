// Prints what custact-check package costs beside the installer engine's own open and costing of
// the same package, in the same run. The verb walks each scenario in a session of its own,
// costing each, the first install's also reading the package, and the others beside it: the last
// column sets it beside that many of the engine's own opens and costings, one after another.
//   package_bench PACKAGE.msi...
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cstdio>
#include <cwchar>

#include "core/basics.h"
#include "core/child_process.h"
#include "package/package_verb.h"
#include "verbs.h"
#include "timing.h"

namespace {

// The benchmark's packages have one feature, no upgrade and an AdminExecuteSequence: six
// scenarios (install, repair, modify, uninstall, upgrade, administrative).
constexpr int kSessions = 6;

// The engine alone: the session the verb opens and the costing it runs.
bool OpenAndCost(const wchar_t* path) {
  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  MSIHANDLE session = 0;
  if (MsiOpenPackageExW(path, MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE, &session) != ERROR_SUCCESS) {
    return false;
  }
  bool costed = true;
  for (const wchar_t* action : kCostingActions) {
    costed = MsiDoActionW(session, action) == ERROR_SUCCESS && costed;
  }
  MsiCloseHandle(session);
  return costed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The verb's engine work and its loader check run in copies of this program.
  if (argc >= 2 && std::wstring(argv[1]) == kChildVerb) {
    return ServeChildRequest(argc, argv);
  }
  // The verb's report goes nowhere: its printing is not what is measured.
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE nowhere = CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  std::printf("| build | package | engine open + costing (ms) | custact-check package (ms) "
              "| verb / engine | its quartiles | pairs | sessions | verb / (engine x sessions) |\n");
  std::printf("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n");
  std::fflush(stdout);
  for (int at = 1; at < argc; ++at) {
    int status = 0;
    bool costed = true;
    auto engine = [&] { costed = OpenAndCost(argv[at]) && costed; };
    auto verb = [&] {
      SetStdHandle(STD_OUTPUT_HANDLE, nowhere);
      status = CheckPackage(argv[at], ReportOptions(), kPackageTimeLimit);
      SetStdHandle(STD_OUTPUT_HANDLE, console);
    };
    PairedRuns runs = RunPaired(101, 30, engine, verb);
    const wchar_t* name = wcsrchr(argv[at], L'\\');
    std::printf("| %s | %ls%s (status %d) | %.1f | %.1f | %.2f | %.2f to %.2f | %d | %d | %.2f |\n",
                BuildName(), name != nullptr ? name + 1 : argv[at],
                costed ? "" : " (costing failed)", status, runs.firstMedian * 1000,
                runs.secondMedian * 1000, runs.ratio, runs.ratioLow, runs.ratioHigh, runs.pairs,
                kSessions, runs.ratio / kSessions);
    std::fflush(stdout);
  }
  CloseHandle(nowhere);
  return 0;
}
