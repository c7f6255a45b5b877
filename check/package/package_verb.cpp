// The package verb: the installer's own engine opens the package as a session that installs
// nothing, resolves its folders and evaluates its conditions and values, scenario by scenario;
// the custom action's own extraction takes the version and the path out of the action data.
#include <windows.h>

#include <cwchar>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/console.h"
#include "core/fault.h"
#include "core/pe_image.h"
#include "core/private_folder.h"
#include "core/report.h"
#include "core/text_bridge.h"
#include "exit_status.h"
#include "package/dll_copies.h"
#include "package/dll_judgement.h"
#include "package/engine_session.h"
#include "package/judgement.h"
#include "package/package_model.h"
#include "package/scenarios.h"
#include "platform/handles.h"
#include "verbs.h"

namespace {

// In the child: a fault in the tool's own image is the check's own, reported as every verb
// reports it; any other (the installer's database code on a damaged file, a call through a null
// pointer) ends the child with the exception's code, which its parent reports.
LONG WINAPI EndOnFault(EXCEPTION_POINTERS* exception) {
  void* address = exception->ExceptionRecord->ExceptionAddress;
  HMODULE faulting = nullptr;
  if (address != nullptr &&
      GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &faulting) &&
      faulting == GetModuleHandleW(nullptr)) {
    return ReportFault(exception);
  }
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The child's answer: one record a line, its fields separated by tabs, each escaped.
std::wstring Escaped(const std::wstring& field) {
  std::wstring escaped;
  for (wchar_t unit : field) {
    if (unit == L'\\') escaped += L"\\\\";
    else if (unit == L'\t') escaped += L"\\t";
    else if (unit == L'\n') escaped += L"\\n";
    else escaped += unit;
  }
  return escaped;
}

std::vector<std::wstring> Fields(const std::wstring& line) {
  std::vector<std::wstring> fields(1);
  for (size_t at = 0; at < line.size(); ++at) {
    wchar_t unit = line[at];
    if (unit == L'\t') {
      fields.emplace_back();
    } else if (unit == L'\\' && at + 1 < line.size()) {
      wchar_t next = line[++at];
      fields.back() += next == L't' ? L'\t' : next == L'n' ? L'\n' : next;
    } else {
      fields.back() += unit;
    }
  }
  return fields;
}

class Answer {
 public:
  void Add(std::initializer_list<std::wstring> fields) {
    std::wstring line;
    for (const std::wstring& field : fields) line += L"\t" + Escaped(field);
    text_ += line.substr(1) + L"\n";
  }
  const std::wstring& Text() const { return text_; }

 private:
  std::wstring text_;
};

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
std::vector<ScenarioRun> WalkAll(const std::wstring& path, const PackageModel& package,
                                 const std::vector<Scenario>& scenarios,
                                 const std::set<std::wstring>& avoided) {
  std::vector<ScenarioRun> runs;
  InstalledState none;
  InstalledState installed;
  for (const Scenario& scenario : scenarios) {
    runs.push_back(WalkScenario(path, package, scenario,
                                scenario.installedBefore ? installed : none, avoided));
    if (runs.size() == 1) installed = {runs[0].localComponents, runs[0].localFeatures};
  }
  return runs;
}

// What the parent gives the loader and the checksum: a Binary entry's copy, or an installed file
// to take out of its cabinet first.
void AskForDll(const ManagedAction& action, const std::map<std::wstring, std::wstring>& copies,
               const std::map<std::wstring, InstalledSource>& sources, Answer& answer,
               Findings& findings) {
  const std::wstring& name = action.row.name;
  if (!action.fromFile) {
    auto copy = copies.find(action.row.source);
    if (copy == copies.end()) return;
    if (copy->second.empty()) {
      findings.Add(L"CUST2506", name, L"",
                   L"the DLL in the Binary entry " + action.row.source +
                       L" could not be copied to the tool's private folder, so it was not given "
                       L"to the loader");
      return;
    }
    answer.Add({L"dll", name, L"the DLL in the Binary entry " + action.row.source, copy->second,
                action.machine == kOwnMachine ? L"load" : L"headers"});
    return;
  }
  auto source = sources.find(action.row.source);
  if (source == sources.end()) return;  // no File row: the scenarios tell it is never installed
  if (!source->second.unread.empty()) {
    findings.Add(L"CUST2506", name, L"", source->second.unread);
    return;
  }
  answer.Add({L"installed", name, action.row.source, source->second.copy, source->second.cabinet});
}

void Judge(const std::wstring& path, const PackageModel& package,
           const std::map<std::wstring, std::wstring>& copies,
           const std::map<std::wstring, InstalledSource>& sources,
           const std::set<std::wstring>& avoided, Answer& answer) {
  std::vector<Scenario> scenarios = ScenariosOf(package);
  std::vector<ScenarioRun> runs = WalkAll(path, package, scenarios, avoided);
  Findings findings;
  JudgeFailures(scenarios, runs, findings);
  for (const std::wstring& unknown : package.unknownActions) {
    findings.Add(L"CUST2119", unknown, L"",
                 L"the sequence names this action, which is neither a standard action nor a row "
                 L"of the CustomAction table the engine can run: it stops the install there (a "
                 L"damaged table, or a row left out)");
  }
  for (const ManagedAction& managed : package.managed) {
    for (size_t at = 0; at < scenarios.size(); ++at) {
      std::wstring line = JudgeScenario(package, managed, scenarios[at], runs[at], findings);
      if (!line.empty()) answer.Add({L"detail", line});
    }
    AskForDll(managed, copies, sources, answer, findings);
    JudgeAction(package, managed, scenarios, runs, findings);
  }
  for (const Finding& finding : findings.All()) {
    std::wstring scenarioList;
    for (const std::wstring& scenario : finding.scenarios) scenarioList += scenario + L"\n";
    answer.Add({L"finding", finding.rule->id, finding.row, scenarioList, finding.message});
  }
  answer.Add({L"checked", Checked(package.managed.size(), scenarios)});
}

// What the child answered, as the report gives it, after what the parent found.
int Publish(const wchar_t* path, const std::wstring& text, const ReportOptions& options,
            DllQuestions& asked, Findings& findings) {
  std::wstring checked;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(L'\n', at);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == kStepMark) continue;
    std::vector<std::wstring> record = Fields(line);
    const std::wstring& kind = record[0];
    if (kind == L"error" && record.size() == 2) {
      PrintError(L"custact-check: " + record[1]);
      return kCannotRead;
    }
    if (kind == L"line" && record.size() == 2) PrintLine(record[1]);
    if (kind == L"detail" && record.size() == 2 && options.verbose) PrintLine(record[1]);
    if (kind == L"dll" && record.size() == 5)
      JudgeDll(asked, record[1], record[2], record[3], record[4] == L"load", findings);
    if (kind == L"installed" && record.size() == 5) JudgeInstalled(record, asked, findings);
    if (kind == L"checked" && record.size() == 2) checked = record[1];
    if (kind == L"finding" && record.size() == 5) {
      const std::wstring& scenarios = record[3];
      if (scenarios.empty()) findings.Add(record[1].c_str(), record[2], L"", record[4]);
      for (size_t from = 0, to; (to = scenarios.find(L'\n', from)) != std::wstring::npos;
           from = to + 1) {
        findings.Add(record[1].c_str(), record[2], scenarios.substr(from, to - from), record[4]);
      }
    }
  }
  Tally tally = PublishFindings(findings, path, path, options);
  PrintLine(CountText(tally) + L": " + checked);
  return StatusOf(tally);
}

std::wstring CurrentDirectory() {
  std::wstring directory(32768, L'\0');
  DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
  directory.resize(length < directory.size() ? length : 0);
  return directory;
}

// The walk of one copy of the package: the answer's records.
std::wstring WalkPackage(const std::wstring& path, const std::wstring& folder,
                         const std::set<std::wstring>& avoided) {
  Answer answer;
  try {
    PackageModel package;
    std::map<std::wstring, std::wstring> copies;
    std::map<std::wstring, InstalledSource> sources;
    {
      TellParent(L"opening the package");
      EngineSession session(path);
      if (!session.IsOpen()) {
        answer.Add({L"error", L"cannot open " + path + L" as a package" +
                                  OpenFailure(session.OpenStatus())});
        return answer.Text();
      }
      // Asked to ignore the machine's state, an engine that sets Installed has read it anyway.
      if (!session.Property(L"Installed").empty()) {
        answer.Add({L"line",
                    L"note: the engine read this machine's state although asked not to: the "
                    L"product is installed here, so the component states costing gives are this "
                    L"machine's"});
      }
      package = ReadPackage(session);
      copies = DllCopies(session, package, folder);
      sources = InstalledSources(session, package, folder);
    }
    // Each walk has a session of its own; with the product installed, Wine's engine opens no
    // second one beside this.
    Judge(path, package, copies, sources, avoided, answer);
  } catch (const UnreadableTable& table) {
    answer = Answer();
    answer.Add({L"error", L"the engine cannot read the table " + table.table + L" of " + path +
                              L" (error " + std::to_wstring(table.status) +
                              L"): the file is damaged"});
  }
  return answer.Text();
}

// A copy of the package without its MsiAssembly rows in `folder`, which the parent removes
// with whatever a crashed walk left there; empty when none could be made. Changed in place:
// the copy is the tool's own, and Wine's transacted commit drops the summary information.
std::wstring CopyWithoutAssemblies(const std::wstring& path, const std::wstring& folder) {
  wchar_t copy[MAX_PATH + 1];
  if (folder.empty() || GetTempFileNameW(folder.c_str(), L"cck", 0, copy) == 0) return L"";
  MSIHANDLE opened = 0;
  MSIHANDLE view = 0;
  bool made = CopyFileW(path.c_str(), copy, FALSE) &&
              MsiOpenDatabaseW(copy, MSIDBOPEN_DIRECT, &opened) == ERROR_SUCCESS;
  UniqueMsiHandle database(opened);
  made = made && MsiDatabaseOpenViewW(database.Get(), L"DELETE FROM `MsiAssembly`", &view) ==
                     ERROR_SUCCESS;
  UniqueMsiHandle deletion(view);
  made = made && MsiViewExecute(deletion.Get(), 0) == ERROR_SUCCESS &&
         MsiDatabaseCommit(database.Get()) == ERROR_SUCCESS;
  deletion.Reset();
  database.Reset();
  if (!made) {
    DeleteFileW(copy);
    return L"";
  }
  return copy;
}

// What a crash of the engine in `step` lets the parent do: walk again without that action, or,
// in costing, cost a copy without the assemblies (loading the components asks the assembly
// cache about each); false when nothing is left to try.
bool AvoidCrash(const ChildAnswer& child, const std::wstring& step, bool& withoutAssemblies,
                std::vector<std::wstring>& avoided, Findings& findings) {
  if (child.outcome != ChildAnswer::kEnded || child.code < 0xC0000000 ||
      step.rfind(kRunningStep, 0) != 0) {
    return false;
  }
  std::wstring rest = step.substr(std::wcslen(kRunningStep));
  std::wstring action = rest.substr(0, rest.find(L' '));
  std::wstring crashed = L"the engine crashed (exception 0x" + Hex(child.code, 8) +
                         L") running it" + rest.substr(action.size());
  bool costing = action == L"CostInitialize" || action == L"FileCost" || action == L"CostFinalize";
  if (costing && !withoutAssemblies) {
    withoutAssemblies = true;
    findings.Add(L"CUST2505", action, L"",
                 crashed + L"; the package was costed again from a temporary copy without its "
                           L"MsiAssembly rows, so the folders of its assemblies were not "
                           L"evaluated");
    return true;
  }
  for (const std::wstring& done : avoided) {
    if (done == action) return false;
  }
  if (costing) return false;
  avoided.push_back(action);
  findings.Add(L"CUST2505", action, L"",
               crashed + L"; the scenarios were walked again without it, so what it sets was not "
                         L"evaluated");
  return true;
}

}  // namespace

std::wstring AnswerPackageWalk(const std::vector<std::wstring>& arguments) {
  if (arguments.size() < 3) return L"";
  SetUnhandledExceptionFilter(EndOnFault);
  const std::wstring& folder = arguments[2];
  std::set<std::wstring> avoided(arguments.begin() + 3, arguments.end());
  if (arguments[1] != L"without-assemblies") return WalkPackage(arguments[0], folder, avoided);
  std::wstring copy = CopyWithoutAssemblies(arguments[0], folder);
  if (copy.empty()) return WalkPackage(arguments[0], folder, avoided);
  std::wstring answer = WalkPackage(copy, folder, avoided);
  DeleteFileW(copy.c_str());
  return answer;
}

int CheckPackage(const wchar_t* path, const ReportOptions& options, DWORD timeLimit) {
  Findings findings;
  bool withoutAssemblies = false;
  std::vector<std::wstring> avoided;
  ChildAnswer child;
  std::wstring step;
  // The copies the walk writes and the parent judges; without it, none is judged, and the
  // findings say so.
  PrivateFolder folder;
  do {
    std::vector<std::wstring> arguments{path, withoutAssemblies ? L"without-assemblies" : L"whole",
                                        folder.Path()};
    arguments.insert(arguments.end(), avoided.begin(), avoided.end());
    child = RunChild(kPackageRequest, arguments, CurrentDirectory(), timeLimit);
    step = LastStep(child.text);
  } while (AvoidCrash(child, step, withoutAssemblies, avoided, findings));
  if (child.outcome == ChildAnswer::kEnded && child.code == kToolFault) {
    size_t start = child.text.find(L"custact-check: ");
    PrintError(start == std::wstring::npos
                   ? L"custact-check: the check could not finish"
                   : child.text.substr(start, child.text.find(L'\n', start) - start));
    return kToolFault;
  }
  if (child.outcome != ChildAnswer::kAnswered) {
    PrintError(std::wstring(L"custact-check: the installer's engine ") +
               ChildFate(child, timeLimit) + L" while " + (step.empty() ? L"starting" : step) +
               L", on " + path +
               (child.outcome == ChildAnswer::kTimedOut
                    ? L": a larger --timeout gives it more time, unless the file is damaged"
                    : L": the file is damaged, or the engine cannot read it"));
    return kCannotRead;
  }
  DllQuestions asked{path, folder, timeLimit, {}, {}};
  return Publish(path, child.text, options, asked, findings);
}
