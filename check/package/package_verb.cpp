// The package verb: the installer's own engine opens the package as a session that installs
// nothing, resolves its folders and evaluates its conditions and values, scenario by scenario;
// the custom action's own extraction takes the version and the path out of the action data.
#include <windows.h>

#include <cwchar>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/answer_records.h"
#include "core/basics.h"
#include "core/child_process.h"
#include "core/child_requests.h"
#include "core/console.h"
#include "core/exit_status.h"
#include "core/fault.h"
#include "core/path_form.h"
#include "core/pe_image.h"
#include "core/private_folder.h"
#include "core/report.h"
#include "core/text_bridge.h"
#include "package/dll_copies.h"
#include "package/dll_judgement.h"
#include "package/engine_session.h"
#include "package/judgement.h"
#include "package/package_model.h"
#include "package/package_verb.h"
#include "package/scenario_walks.h"
#include "package/scenarios.h"
#include "platform/handles.h"

namespace {

constexpr DWORD kRelayMargin = 2000;

constexpr wchar_t kNoActions[] =
    L"the package has none of the DLL's custom actions, so no scenario was walked";

// As many children at once as the machine has processors: more only wait for each other.
size_t Processors() {
  SYSTEM_INFO system = {};
  GetSystemInfo(&system);
  return system.dwNumberOfProcessors > 0 ? system.dwNumberOfProcessors : 1;
}

// The answers at `places`, in their order.
std::vector<ChildAnswer> Taken(const std::vector<ChildAnswer>& answers,
                               const std::vector<size_t>& places) {
  std::vector<ChildAnswer> taken;
  for (size_t place : places) taken.push_back(answers[place]);
  return taken;
}

// A state known from the start.
InstalledLookup Fixed(const InstalledState& installed) {
  return [&installed]() -> const InstalledState& { return installed; };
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

// The questions for the action's DLL: a Binary entry's copy, or an installed file to take out of
// its cabinet first.
void AskForDll(const ManagedAction& action, const std::map<std::wstring, std::wstring>& copies,
               const std::map<std::wstring, InstalledSource>& sources, DllQuestions& questions,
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
    questions.Ask(name, L"the DLL in the Binary entry " + action.row.source, copy->second,
                  action.machine == kOwnMachine);
    return;
  }
  auto source = sources.find(action.row.source);
  if (source == sources.end()) return;  // no File row: the scenarios tell it is never installed
  if (!source->second.unread.empty()) {
    findings.Add(L"CUST2506", name, L"", source->second.unread);
    return;
  }
  questions.AskInstalled(name, action.row.source, source->second, findings);
}

// The session's formatting of a value, as it stands.
ValueFormat FormatIn(const EngineSession& session) {
  return [&session](const std::wstring& value) { return session.Format(value); };
}

// The engine's words for a table it cannot read: the one thing that makes the file damaged.
std::wstring Unreadable(const UnreadableTable& table, const std::wstring& path) {
  return L"the engine cannot read the table " + table.table + L" of " + Quoted(path) +
         L" (error " + std::to_wstring(table.status) + L"): the file is damaged";
}

void Judge(const PackageModel& package, const std::vector<Scenario>& scenarios,
           const std::vector<ScenarioRun>& runs, PackageVerdict& verdict) {
  VolumeNameLimits volumes;
  JudgePackage(package, scenarios, runs, volumes, verdict.findings);
  for (const ManagedAction& managed : package.managed) {
    for (size_t at = 0; at < scenarios.size(); ++at) {
      std::wstring line = DescribeScenario(package, managed, scenarios[at], runs[at], volumes);
      if (!line.empty()) verdict.details.push_back(line);
    }
  }
  verdict.checked = Checked(package.managed.size(), scenarios);
}

// The child's verdict as the report gives it, after what the parent found.
int Publish(const wchar_t* path, const PackageVerdict& verdict, const ReportOptions& options,
            Findings& findings) {
  if (!verdict.error.empty()) {
    PrintError(L"custact-check: " + verdict.error);
    return kCannotRead;
  }
  for (const std::wstring& note : verdict.notes) PrintLine(note);
  if (options.verbose) {
    for (const std::wstring& detail : verdict.details) PrintLine(detail);
  }
  for (const Finding& finding : verdict.findings.All()) findings.Add(finding);
  Tally tally = PublishFindings(findings, path, path, options);
  PrintLine(CountText(tally) + L": " + verdict.checked);
  return StatusOf(tally);
}

std::wstring CurrentDirectory() {
  std::wstring directory(32768, L'\0');
  DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
  directory.resize(length < directory.size() ? length : 0);
  return directory;
}

// The walk of one copy of the package. The first install is walked in the session the package
// is read through; the other scenarios and the DLLs' checks run beside it, each in a child of
// its own, and those that find the product installed wait for what the first install leaves.
class PackageWalk {
 public:
  // `path` is the package walked, a copy of `original` or the same.
  PackageWalk(const std::wstring& path, const std::wstring& original, const std::wstring& folder,
              DWORD timeLimit, const std::set<std::wstring>& avoided)
      : path_(path),
        original_(original),
        folder_(folder),
        timeLimit_(timeLimit),
        avoided_(avoided),
        started_(GetTickCount64()),
        handover_(folder),
        batch_(Processors()),
        questions_(original, folder, timeLimit) {}

  PackageVerdict Run() {
    try {
      if (!WalkFirst()) return std::move(verdict_);
      WalkOthers();
      Judge(package_, scenarios_, runs_, verdict_);
    } catch (const UnreadableTable& table) {
      PackageVerdict unread;
      unread.error = Unreadable(table, path_);
      return unread;
    }
    return std::move(verdict_);
  }

 private:
  // Reads the package, starts the other children, then walks the first install; false when the
  // engine does not open the package.
  bool WalkFirst() {
    TellParent(L"opening the package");
    EngineSession session(path_, TellParent);
    if (!session.IsOpen()) {
      verdict_.error =
          L"cannot open " + Quoted(path_) + L" as a package" + OpenFailure(session.OpenStatus());
      return false;
    }
    // Asked to ignore the machine's state, an engine that sets Installed has read it anyway.
    bool installedHere = !session.Property(L"Installed").empty();
    if (installedHere) {
      verdict_.notes.push_back(
          L"note: the engine read this machine's state although asked not to: the product is "
          L"installed here, so the component states costing gives are this machine's");
    }
    // Read before the first install's walk runs anything in the session.
    package_ = ReadPackage(session);
    // Nothing to walk for: no scenario's costing or conditions matter to the DLL.
    if (package_.managed.empty()) {
      JudgeTables(package_, FormatIn(session), verdict_.findings);
      verdict_.checked = kNoActions;
      return false;
    }
    copies_ = DllCopies(session, package_, folder_);
    // Costing resolves an uncompressed file's source: then in a session of its own, later.
    if (!HasUncompressedDll(package_)) AskForDlls(InstalledSources(session, package_, folder_, L""));
    scenarios_ = ScenariosOf(package_);
    // With the product installed here, the engine opens the package it keeps for it: Wine's
    // opens no second session beside another there (1627), so those scenarios are walked one
    // after another.
    sideBySide_ = handover_.IsMade() && !installedHere && handover_.HandModel(package_);
    if (sideBySide_) {
      DWORD spent = static_cast<DWORD>(GetTickCount64() - started_);
      DWORD left = spent < timeLimit_ ? timeLimit_ - spent : 0;
      std::vector<ChildCall> calls = ScenarioCalls(path_, scenarios_, handover_, avoided_, left);
      for (const ChildCall& call : calls) walks_.push_back(batch_.Add(call));
    }
    // The others wait for what the first install leaves: handed over as soon as its costing
    // has decided it, so that they walk while this one goes on.
    runs_.push_back(WalkScenario(session, package_, scenarios_[0], Fixed(none_), avoided_,
                                 [this](const InstalledState& installed) { Hand(installed); }));
    return true;
  }

  void Hand(const InstalledState& installed) {
    if (!sideBySide_ || handed_) return;
    // The tool's own file: the check cannot go on.
    if (!handover_.Hand(installed)) {
      EndWithToolFault(L"the first install's state could not be written to the tool's private "
                       L"folder");
    }
    handed_ = true;
  }

  // The DLLs' checks, beside the other scenarios' walks.
  void AskForDlls(const std::map<std::wstring, InstalledSource>& sources) {
    for (const ManagedAction& managed : package_.managed)
      AskForDll(managed, copies_, sources, questions_, verdict_.findings);
    for (const ChildCall& call : questions_.Calls()) checks_.push_back(batch_.Add(call));
  }

  // Hands what the first install left to the other scenarios' children, then takes their walks
  // and the DLLs' verdicts.
  void WalkOthers() {
    if (HasUncompressedDll(package_)) {
      EngineSession session(path_, TellParent);
      AskForDlls(InstalledSources(session, package_, folder_, FolderOf(original_)));
    }
    InstalledState installed{runs_[0].localComponents, runs_[0].localFeatures};
    Hand(installed);  // a sequence without costing
    TellParent(L"walking the other scenarios");
    std::vector<ChildAnswer> answers = batch_.Wait();
    questions_.Judge(Taken(answers, checks_), verdict_.findings);
    std::vector<ScenarioRun> others = ScenarioRuns(Taken(answers, walks_), timeLimit_);
    runs_.insert(runs_.end(), others.begin(), others.end());
    // Otherwise the others are walked here, one after another, each session closed before the
    // next opens.
    for (size_t at = runs_.size(); at < scenarios_.size(); ++at) {
      EngineSession session(path_, TellParent);
      runs_.push_back(WalkScenario(session, package_, scenarios_[at],
                                   Fixed(scenarios_[at].installedBefore ? installed : none_),
                                   avoided_));
    }
  }

  const std::wstring& path_;
  const std::wstring& original_;
  const std::wstring& folder_;
  DWORD timeLimit_;
  const std::set<std::wstring>& avoided_;
  ULONGLONG started_;
  InstalledHandover handover_;
  ChildBatch batch_;  // ended before the handover's file goes
  DllQuestions questions_;
  PackageVerdict verdict_;
  PackageModel package_;
  std::map<std::wstring, std::wstring> copies_;  // the Binary entries' private copies
  std::vector<Scenario> scenarios_;
  std::vector<ScenarioRun> runs_;
  InstalledState none_;
  bool sideBySide_ = false;  // the other scenarios walked by children of their own
  bool handed_ = false;      // the first install's state, given to them
  std::vector<size_t> walks_;   // their places in the batch
  std::vector<size_t> checks_;  // the DLLs' checks' places
};

// The package's tables judged without a walk, when the engine cannot cost the package.
PackageVerdict TablesVerdict(const std::wstring& path) {
  PackageVerdict verdict;
  TellParent(L"reading the package's tables");
  EngineSession session(path, TellParent);
  if (!session.IsOpen()) {
    verdict.error =
        L"cannot open " + Quoted(path) + L" as a package" + OpenFailure(session.OpenStatus());
    return verdict;
  }
  try {
    PackageModel package = ReadPackage(session);
    JudgeTables(package, FormatIn(session), verdict.findings);
    verdict.checked = package.managed.empty()
                          ? kNoActions
                          : std::to_wstring(package.managed.size()) +
                                L" custom action(s) of the DLL checked on the package's tables "
                                L"alone";
  } catch (const UnreadableTable& table) {
    verdict.error = Unreadable(table, path);
  }
  return verdict;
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

// The action the engine crashed in, or whose work it was asked for, its name as it is; empty
// when the child did not crash in a step about one.
std::wstring CrashedAction(const ChildAnswer& child) {
  if (child.outcome != ChildAnswer::kEnded || child.code < 0xC0000000) return L"";
  return LastStepSubject(child.text);
}

// "the engine crashed (…) running it in the … scenario", of the action CrashedAction gives, or
// "… asking for the path of the folder … after costing in the … scenario".
std::wstring CrashText(const ChildAnswer& child, const std::wstring& step,
                       const std::wstring& action) {
  std::wstring crashed = L"the engine crashed (exception 0x" + Hex(child.code, 8) + L") ";
  std::wstring running = kRunningStep + Quoted(action);
  if (!StartsWith(step, running)) return crashed + step;
  return crashed + L"running it" + step.substr(running.size());
}

// What a crash of the engine in `step` lets the parent do: walk again without that action, or,
// in costing, cost a copy without the assemblies (loading the components asks the assembly
// cache about each); false when nothing is left to try.
bool AvoidCrash(const ChildAnswer& child, const std::wstring& step, bool& withoutAssemblies,
                std::vector<std::wstring>& avoided, Findings& findings) {
  std::wstring action = CrashedAction(child);
  if (action.empty()) return false;
  std::wstring crashed = CrashText(child, step, action);
  bool costing = IsCostingAction(action);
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

Answer WritePackageVerdict(const PackageVerdict& verdict) {
  Answer answer;
  if (!verdict.error.empty()) {
    answer.Add({L"error", verdict.error});
    return answer;
  }
  for (const std::wstring& note : verdict.notes) answer.Add({L"note", note});
  for (const std::wstring& detail : verdict.details) answer.Add({L"detail", detail});
  for (const Finding& finding : verdict.findings.All()) {
    Record record{L"finding", finding.rule->id, finding.table, finding.column, finding.row,
                  finding.message};
    record.insert(record.end(), finding.scenarios.begin(), finding.scenarios.end());
    answer.Add(record);
  }
  answer.Add({L"checked", verdict.checked});
  return answer;
}

PackageVerdict ReadPackageVerdict(const std::vector<Record>& records) {
  PackageVerdict verdict;
  for (const Record& record : records) {
    const std::wstring& kind = record[0];
    if (kind == L"error" && record.size() == 2) verdict.error = record[1];
    if (kind == L"note" && record.size() == 2) verdict.notes.push_back(record[1]);
    if (kind == L"detail" && record.size() == 2) verdict.details.push_back(record[1]);
    if (kind == L"checked" && record.size() == 2) verdict.checked = record[1];
    if (kind == L"finding" && record.size() >= 6) {
      verdict.findings.Add({FindRule(record[1].c_str()), record[4], record[5],
                            {record.begin() + 6, record.end()}, record[2], record[3]});
    }
  }
  return verdict;
}

Answer AnswerPackageWalk(const std::vector<std::wstring>& arguments) {
  if (arguments.size() < 4) return Answer();
  const std::wstring& folder = arguments[2];
  DWORD timeLimit = static_cast<DWORD>(wcstoul(arguments[3].c_str(), nullptr, 10));
  std::set<std::wstring> avoided(arguments.begin() + 4, arguments.end());
  const std::wstring& path = arguments[0];
  ULONGLONG started = GetTickCount64();
  ProductTurn turn(path, timeLimit, TellParent);
  // Nothing is wrong with the package: the check could not take its turn.
  if (!turn.Taken()) {
    EndWithToolFault(L"another check of the same installed product kept the installer's engine "
                     L"for the whole time limit (" + std::to_wstring(timeLimit / 1000) +
                     L" s), so " + Quoted(path) +
                     L" was not checked: run it again once that check has ended, or with a "
                     L"larger --timeout");
  }
  DWORD spent = static_cast<DWORD>(GetTickCount64() - started);
  timeLimit = spent < timeLimit ? timeLimit - spent : 0;
  if (arguments[1] == L"tables") return WritePackageVerdict(TablesVerdict(path));
  if (arguments[1] != L"without-assemblies")
    return WritePackageVerdict(PackageWalk(path, path, folder, timeLimit, avoided).Run());
  std::wstring copy = CopyWithoutAssemblies(path, folder);
  if (copy.empty())
    return WritePackageVerdict(PackageWalk(path, path, folder, timeLimit, avoided).Run());
  PackageVerdict verdict = PackageWalk(copy, path, folder, timeLimit, avoided).Run();
  DeleteFileW(copy.c_str());
  return WritePackageVerdict(verdict);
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
                                        folder.Path(), std::to_wstring(timeLimit)};
    arguments.insert(arguments.end(), avoided.begin(), avoided.end());
    // A little longer than the walk's own children get, so that one of theirs that times out
    // is told with its step.
    child = RunChildren(
        {{kPackageRequest, arguments, CurrentDirectory(), timeLimit + kRelayMargin}}, 1)[0];
    step = LastStep(child.text);
  } while (AvoidCrash(child, step, withoutAssemblies, avoided, findings));
  // Costing crashed on the copy too: what its tables say still stands.
  std::wstring crashed = CrashedAction(child);
  if (withoutAssemblies && IsCostingAction(crashed)) {
    findings.Add(L"CUST2507", crashed, L"",
                 CrashText(child, step, crashed) +
                     L", also on the copy without its MsiAssembly rows, so no scenario was "
                     L"walked: the DLL's actions were judged on their definitions, their places "
                     L"in the sequences and their action data's text; their conditions, the "
                     L"action data's values, the files' folders and the DLLs' loading were not "
                     L"evaluated");
    std::vector<std::wstring> tables{path, L"tables", folder.Path(), std::to_wstring(timeLimit)};
    child = RunChildren(
        {{kPackageRequest, tables, CurrentDirectory(), timeLimit + kRelayMargin}}, 1)[0];
    step = LastStep(child.text);
  }
  EndIfEndedFromOutside(child);
  // Its line is on standard error already.
  if (child.outcome == ChildAnswer::kEnded && child.code == kToolFault) return kToolFault;
  if (child.outcome != ChildAnswer::kAnswered) {
    PrintError(std::wstring(L"custact-check: the installer's engine ") +
               ChildFate(child, timeLimit) + L" while " + (step.empty() ? L"starting" : step) +
               L", on " + Quoted(path) +
               (child.outcome == ChildAnswer::kTimedOut
                    ? L": a larger --timeout gives it more time, unless the file is damaged"
                    : L": the file is damaged, or the engine cannot read it"));
    return kCannotRead;
  }
  return Publish(path, ReadPackageVerdict(child.records), options, findings);
}
