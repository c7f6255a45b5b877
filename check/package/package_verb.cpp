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
  PackageModel package = ReadPackage(session);
  Findings findings;
  for (const std::wstring& action : package.costingFailed) {
    findings.Add(L"CUST2502", action, L"",
                 L"the engine failed this costing action, so folder paths and component states "
                 L"were not evaluated");
  }
  std::vector<Scenario> scenarios = AllScenarios();
  std::vector<std::map<std::wstring, Observation>> observed;
  for (const Scenario& scenario : scenarios)
    observed.push_back(ReplayScenario(session, package, scenario));
  for (const ManagedAction& action : package.managed) {
    for (size_t at = 0; at < scenarios.size(); ++at) {
      auto seen = observed[at].find(action.row.name);
      const Observation* observation = seen == observed[at].end() ? nullptr : &seen->second;
      std::wstring line = JudgeScenario(package, action, scenarios[at], observation, findings);
      if (options.verbose) PrintLine(line);
    }
    JudgeAction(package, action, scenarios, observed, findings);
  }
  Tally tally = PublishFindings(findings, path, path, options);
  PrintLine(CountText(tally) + L": " + Checked(package.managed.size(), scenarios));
  return StatusOf(tally);
}
