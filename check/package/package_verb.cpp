// The package verb: the installer's own engine opens the package as a session that installs
// nothing, resolves its folders and evaluates its conditions and values, scenario by scenario;
// the custom action's own extraction takes the version and the path out of the action data.
#include <windows.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "core/fault.h"
#include "core/report.h"
#include "core/text_bridge.h"
#include "exit_status.h"
#include "package/engine_session.h"
#include "package/judgement.h"
#include "package/package_model.h"
#include "package/scenarios.h"
#include "verbs.h"

namespace {

// A fault inside the installer's database code (msi and the storage code beneath it) on a
// damaged file: one message, not a crash. A fault in the tool's own image is the check's own,
// reported as every verb reports it; a call through a null pointer (address 0) is none of the
// tool's.
LONG WINAPI ReportEngineFault(EXCEPTION_POINTERS* exception) {
  void* address = exception->ExceptionRecord->ExceptionAddress;
  HMODULE faulting = nullptr;
  if (address != nullptr &&
      GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &faulting) &&
      faulting == GetModuleHandleW(nullptr)) {
    return ReportFault(exception);
  }
  PrintError(L"custact-check: the installer's database code failed (exception 0x" +
             Hex(exception->ExceptionRecord->ExceptionCode, 8) +
             L") while reading the package: the file is damaged");
  TerminateProcess(GetCurrentProcess(), kCannotRead);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Why the engine would not open the file, where it said.
std::wstring OpenFailure(UINT status) {
  if (status == ERROR_INSTALL_PLATFORM_UNSUPPORTED) {
    return L": the installer on this machine does not open packages for its platform (error "
           L"1633, its summary template names another); check the same source built for this "
           L"machine's platform";
  }
  if (status == ERROR_SUCCESS) return L"";
  return L" (error " + std::to_wstring(status) + L")";
}

// What was checked, for the summary line.
std::wstring Checked(size_t actions, const std::vector<Scenario>& scenarios) {
  std::wstring names;
  for (size_t at = 0; at < scenarios.size(); ++at) {
    names += std::wstring(at == 0 ? L"" : at + 1 == scenarios.size() ? L" and " : L", ") +
             scenarios[at].name;
  }
  return std::to_wstring(actions) + L" custom action(s) of the DLL checked in " + names;
}

// Each scenario walked in turn; the first install tells what the others find installed.
std::vector<ScenarioRun> WalkAll(const wchar_t* path, const PackageModel& package,
                                 const std::vector<Scenario>& scenarios) {
  std::vector<ScenarioRun> runs;
  InstalledState none;
  InstalledState installed;
  for (const Scenario& scenario : scenarios) {
    runs.push_back(WalkScenario(path, package, scenario, scenario.installedBefore ? installed : none));
    if (runs.size() == 1) installed = {runs[0].localComponents, runs[0].localFeatures};
  }
  return runs;
}

void ReportFailures(const std::vector<Scenario>& scenarios, const std::vector<ScenarioRun>& runs,
                    Findings& findings) {
  for (size_t at = 0; at < runs.size(); ++at) {
    for (auto& failed : runs[at].failed) {
      bool costing = failed.first == L"CostInitialize" || failed.first == L"FileCost" ||
                     failed.first == L"CostFinalize";
      findings.Add(costing ? L"CUST2502" : L"CUST2504", failed.first, scenarios[at].name,
                   L"the engine failed this action (error " + std::to_wstring(failed.second) +
                       L"), so what it computes (folders, states, properties) was not evaluated");
    }
  }
}

int Judge(const wchar_t* path, const EngineSession& session, const ReportOptions& options) {
  PackageModel package = ReadPackage(session);
  std::vector<Scenario> scenarios = ScenariosOf(package);
  std::vector<ScenarioRun> runs = WalkAll(path, package, scenarios);
  Findings findings;
  ReportFailures(scenarios, runs, findings);
  for (const ManagedAction& action : package.managed) {
    for (size_t at = 0; at < scenarios.size(); ++at) {
      std::wstring line = JudgeScenario(package, action, scenarios[at], runs[at], findings);
      if (options.verbose && !line.empty()) PrintLine(line);
    }
    JudgeAction(package, action, scenarios, runs, findings);
  }
  Tally tally = PublishFindings(findings, path, path, options);
  PrintLine(CountText(tally) + L": " + Checked(package.managed.size(), scenarios));
  return StatusOf(tally);
}

}  // namespace

int CheckPackage(const wchar_t* path, const ReportOptions& options) {
  SetUnhandledExceptionFilter(ReportEngineFault);
  EngineSession session(path);
  if (!session.IsOpen()) {
    PrintError(std::wstring(L"custact-check: cannot open ") + path + L" as a package" +
               OpenFailure(session.OpenStatus()));
    return kCannotRead;
  }
  // Asked to ignore the machine's state, an engine that sets Installed has read it all the same.
  if (!session.Property(L"Installed").empty()) {
    PrintLine(
        L"note: the engine read this machine's state although asked not to: the product is "
        L"installed here, so the component states costing gives are this machine's");
  }
  try {
    return Judge(path, session, options);
  } catch (const UnreadableTable& table) {
    PrintError(std::wstring(L"custact-check: the engine cannot read the table ") + table.table +
               L" of " + path + L" (error " + std::to_wstring(table.status) +
               L"): the file is damaged");
    return kCannotRead;
  }
}
