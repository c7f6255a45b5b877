// The machine verb: what the custom action would do here, and why. It reads what the action reads
// through the action's own code, and writes nothing.
#include "machine/machine_verb.h"

#include <map>
#include <string>
#include <vector>

#include "actiondata/action_data.h"
#include "core/basics.h"
#include "core/child_process.h"
#include "core/console.h"
#include "core/path_form.h"
#include "core/report.h"
#include "core/rules.h"
#include "core/text_bridge.h"
#include "entry/entry.h"
#include "framework/framework_locator.h"
#include "machine/action_data_input.h"
#include "machine/config_file_access.h"
#include "machine/library_readiness.h"
#include "machine/locator_recorder.h"
#include "machine/version_read.h"
#include "machine/version_resource.h"

namespace {

std::wstring RegistryType(DWORD type) {
  switch (type) {
    case REG_SZ: return L"REG_SZ";
    case REG_EXPAND_SZ: return L"REG_EXPAND_SZ, taken unexpanded";
    case REG_MULTI_SZ: return L"REG_MULTI_SZ, read up to its first NUL";
    case REG_BINARY: return L"REG_BINARY, read as text";
    case REG_DWORD: return L"REG_DWORD, read as text";
    default: return L"type " + std::to_wstring(type) + L", read as text";
  }
}

std::wstring VersionText(const VersionRead& read, const std::wstring& path) {
  if (!read.answered) {
    std::wstring why = PlaceVersionResource(path) == VersionResourcePlace::kOutside
                           ? L" (its version resource runs past the file's end)"
                           : L"";
    return L"damaged version resource: a process that reads it " + ChildFate(read.child, kVersionTimeLimit) +
           why + L"; the action would fail there";
  }
  const VersionSource& source = read.source;
  std::wstring translation = Hex(source.language, 4) + L"/" + Hex(source.codePage, 4);
  switch (source.outcome) {
    case VersionSource::kNoVersionInfo:
      return L"runtime version empty: no mscorlib.dll, or one without a version resource";
    case VersionSource::kUnreadable:
      return L"runtime version empty: mscorlib.dll's version information cannot be read";
    case VersionSource::kDamagedBlock:
      return L"runtime version empty: mscorlib.dll's version resource is damaged (its node lengths"
             L" do not nest)";
    case VersionSource::kNoTranslation:
      return L"runtime version empty: mscorlib.dll's version resource has no translation entry";
    case VersionSource::kNoFileVersion:
      return L"runtime version empty: no translation of mscorlib.dll has a FileVersion string";
    case VersionSource::kConversionFailed:
      return L"runtime version empty: the FileVersion of translation " + translation +
             L" does not convert through the ANSI code page";
    case VersionSource::kFound:
      break;
  }
  if (read.version.empty()) {
    return L"runtime version empty: the FileVersion string of translation " + translation +
           L" is empty";
  }
  return L"runtime version " + Quoted(read.version) + L", from the FileVersion of translation " +
         translation;
}

void ReportRuntimeLoader(const LocatorRecorder& recorder) {
  wchar_t path[MAX_PATH];
  std::wstring where = RuntimeLoaderPath(path) ? path : L"(the system directory's path is too long)";
  if (!recorder.LoaderLoaded()) {
    PrintLine(L"runtime loader: " + where + L" does not load");
  } else if (!recorder.LoaderHasCorVersion()) {
    PrintLine(L"runtime loader: " + where + L" loads but does not export GetCORVersion");
  } else {
    PrintLine(L"runtime loader: " + where + L", exports GetCORVersion");
  }
}

void ReportInstallRoot(const LocatorRecorder::InstallRootRead& read, const FrameworkLocator& locator) {
  const std::wstring key = std::wstring(L"HKLM\\") + kFrameworkKey;
  const std::wstring value = kInstallRootValue;
  const std::wstring limit = std::to_wstring(kInstallRootBytes);
  if (read.openStatus != ERROR_SUCCESS) {
    PrintLine(L"install root: none: the key " + key + (read.openStatus == ERROR_FILE_NOT_FOUND
        ? L" does not exist" : L" cannot be opened (error " + std::to_wstring(read.openStatus) + L")"));
  } else if (read.queryStatus == ERROR_FILE_NOT_FOUND) {
    PrintLine(L"install root: none: " + key + L" has no value " + value);
  } else if (!read.read && read.queryStatus == ERROR_MORE_DATA && read.bytes > kInstallRootBytes) {
    PrintLine(L"install root: none: the value " + value + L" is longer than " + limit + L" bytes (" +
              std::to_wstring(read.bytes) + L" bytes)");
  } else if (!read.read) {
    // Said as the registry said it: a 512-byte string without a terminator is read whole on
    // Windows, but some registries refuse it for want of room for one.
    PrintLine(L"install root: none: RegQueryValueExW did not give the value " + value + L" in " +
              limit + L" bytes (error " + std::to_wstring(read.queryStatus) + L", " +
              RegistryType(read.type) + L", " + std::to_wstring(read.bytes) + L" bytes reported)");
  } else {
    PrintLine(L"install root: " + Quoted(ToStdString(locator.InstallRoot())) + L" (" +
              RegistryType(read.type) + L", " + std::to_wstring(read.bytes) + L" bytes)" +
              (locator.InstallRoot().IsEmpty() ? L": empty, so nothing is listed" : L""));
  }
}

std::wstring ManagedInstallerOf(const std::wstring& directory) {
  return ToStdString(ManagedInstallerPath(ToWideString(directory)));
}

// Each accepted directory's library, judged once: the report lists it, and the result may rest
// on it.
using LibrariesByDirectory = std::map<std::wstring, LibraryReadiness>;

LibrariesByDirectory JudgeLibraries(const FrameworkListing& listing) {
  LibrariesByDirectory readiness;
  for (int32_t i = 0; i < listing.Count(); ++i) {
    std::wstring directory = ToStdString(listing.Directory(i));
    if (readiness.count(directory) == 0) {
      readiness[directory] = JudgeManagedInstaller(ManagedInstallerOf(directory));
    }
  }
  return readiness;
}

// Each subdirectory in the order listed, with what the probe, the version read and the library
// gave; each is found by its path.
void ReportSubdirectories(const LocatorRecorder& recorder, const FrameworkLocator& locator,
                          const LibrariesByDirectory& libraries) {
  if (recorder.Probes().empty()) {
    PrintLine(L"directories: none listed");
    return;
  }
  for (const LocatorRecorder::Probe& probe : recorder.Probes()) {
    std::wstring line = L"directory " + Quoted(probe.name) + L": ";
    if (probe.answer != RuntimeAnswer::kAccepted) {
      PrintLine(line + L"not accepted by the runtime loader as an installed runtime version");
      continue;
    }
    std::wstring directory = ToStdString(locator.PathInRoot(ToWideString(probe.name)));
    std::wstring mscorlib = directory + ToStdString(WideString(kMscorlib));
    const VersionRead* read = recorder.VersionReadOf(mscorlib);
    auto library = libraries.find(directory);
    PrintLine(line + L"accepted; " +
              (read != nullptr ? VersionText(*read, mscorlib) : L"runtime version not read") + L"; " +
              (library != libraries.end() ? library->second.summary : L"library not judged"));
  }
}

// The result: the directory the action would take, then why it would not run, in the form a
// build reads, or where ManagedInstall would run from.
// `chosen`: the directory as the line shows it, quoted.
int ReportOutcome(const std::wstring& chosen, const Findings& findings, const std::wstring& library,
                  const ReportOptions& options) {
  PrintLine(L"chosen: " + (chosen.empty() ? L"none" : chosen));
  if (findings.All().empty()) PrintLine(L"result: ManagedInstall would run from " + Quoted(library));
  return StatusOf(PublishFindings(findings, L"custact-check", L"", options));
}

constexpr wchar_t kEndsWith1[] = L"the action would end with 1: ";
constexpr wchar_t kFails[] = L"the action would fail: ";

// Every cause the action would meet, in the order it meets them: one after a cause that stops
// it is met once that is mended.
struct Causes {
  Findings findings;
  bool stopped = false;
  // `how` is empty for a cause the action goes on after.
  void Add(const wchar_t* rule, const std::wstring& how, const std::wstring& why) {
    findings.Add(rule, L"", L"", (stopped ? L"once the above is mended, " : L"") + how + why);
    stopped = stopped || !how.empty();
  }
};

// The result when the action stops with `rule` before it takes a directory.
int ReportStop(const wchar_t* rule, const std::wstring& message, const ReportOptions& options) {
  Findings findings;
  findings.Add(rule, L"", L"", message);
  return ReportOutcome(L"", findings, L"", options);
}

int EndsWith1(const wchar_t* rule, const std::wstring& why, const ReportOptions& options) {
  return ReportStop(rule, kEndsWith1 + why, options);
}

void ReportChoice(const FrameworkListing& listing, const FrameworkChoice& choice,
                  const WideString& requiredVersion) {
  std::wstring required = Quoted(ToStdString(requiredVersion));
  if (choice.reason == FrameworkChoice::kNone) {
    PrintLine(L"choice: none: no framework directory is listed");
    return;
  }
  std::wstring chosen = Quoted(ToStdString(listing.Directory(choice.index)));
  std::wstring version = Quoted(ToStdString(listing.Version(choice.index)));
  if (choice.reason == FrameworkChoice::kExact) {
    PrintLine(L"choice: exact: " + chosen + L" has the runtime version " + required);
  } else {
    PrintLine(L"choice: newest: no directory has the runtime version " + required + L"; " + chosen +
              L" has the highest, " + version);
  }
}

void ReportSystem() {
  std::wstring systemDirectory = PlatformDirectory(GetSystemDirectoryW);
  std::wstring shown = systemDirectory.empty() ? L"(unknown)" : systemDirectory;
  wchar_t redirected[MAX_PATH];
  UINT redirectedLength = GetSystemWow64DirectoryW(redirected, MAX_PATH);
  if (sizeof(void*) == 4 && redirectedLength > 0 && redirectedLength < MAX_PATH) {
    shown += std::wstring(L", which 64-bit Windows redirects to ") + redirected;
  }
  PrintLine(std::wstring(sizeof(void*) == 8 ? L"x64 check: the 64-bit" : L"x86 check: the 32-bit") +
            L" registry view, system directory " + shown);
}

// What the action's CreateFileW meets at the configuration file's path, as the report says it.
std::wstring TargetText(const ConfigFileAccess& access) {
  const wchar_t* unwritable =
      L" file, which CREATE_ALWAYS with FILE_ATTRIBUTE_NORMAL may not overwrite";
  switch (access.target) {
    case ConfigTarget::kNoPath: break;
    case ConfigTarget::kTooLong: return PathLengthText(access.length);
    case ConfigTarget::kNoFolder:
      return L"its folder " + Quoted(access.folder) + L" does not exist";
    case ConfigTarget::kFolder: return L"it names a folder";
    case ConfigTarget::kReadOnly:
      return L"an existing read-only file, which CREATE_ALWAYS may not overwrite";
    case ConfigTarget::kHidden: return L"an existing hidden" + std::wstring(unwritable);
    case ConfigTarget::kSystem: return L"an existing system" + std::wstring(unwritable);
    case ConfigTarget::kNewFile: return L"its folder exists";
    case ConfigTarget::kExistingFile: return L"an existing file, which the action overwrites";
  }
  return L"";
}

void ReportConfigFile(const std::wstring& path, const ConfigFileAccess& access) {
  if (access.target == ConfigTarget::kNoPath) {
    PrintLine(L"configuration file: none: the last argument is empty, so it cannot be written");
    return;
  }
  std::wstring line =
      L"configuration file: " + Quoted(path) + L": " +
      (access.relative ? L"relative, to the custom-action server's current directory, the system "
                         L"directory: " + Quoted(access.judged)
                       : L"absolute") +
      L"; " + TargetText(access);
  if (access.relative) {
    PrintLine(line);
    return;
  }
  if (!access.Writable()) {
    PrintLine(line + L", so it cannot be written");
    return;
  }
  PrintLine(line);
  PrintLine(L"configuration file: not verified here: write access for the account the action "
            L"runs as (LocalSystem for a deferred action without impersonation)");
}

// The action data as given, and what the action does with it before it chooses a directory.
struct ActionDataVerdict {
  bool carried = true;   // XML can carry the required version
  std::wstring path;     // the configuration file's, as the action data gives it
  ConfigFileAccess config;
  bool Relative() const { return config.relative; }
  bool Unwritable() const { return !path.empty() && !config.relative && !config.Writable(); }
};

ActionDataVerdict ReportActionData(const ActionDataInput& input, const WideString& actionData,
                                   const WideString& requiredVersion) {
  ActionDataVerdict verdict;
  if (!input.given) {
    PrintLine(L"action data: not given; the choice below is for an empty required version");
    return verdict;
  }
  PrintLine(L"action data from " + input.origin);
  PrintLine(L"action data: " + Quoted(ToStdString(actionData)));
  PrintLine(L"required version: " + Quoted(ToStdString(requiredVersion)));
  NarrowString text;
  verdict.carried = BuildRuntimeConfigText(requiredVersion, text) != ConfigText::kControlByte;
  if (!verdict.carried) {
    PrintLine(L"required version: holds a control character that XML cannot carry (U+0001 to "
              L"U+001F but tab, line feed and carriage return), so no file is written");
  }
  if (!actionData.IsEmpty()) {
    verdict.path = ToStdString(ExtractConfigFilePath(actionData));
    verdict.config = JudgeConfigFile(verdict.path, PlatformDirectory(GetSystemDirectoryW));
    ReportConfigFile(verdict.path, verdict.config);
  }
  return verdict;
}

// The first mscorlib.dll whose version read would take the server down, and how; empty when
// none would.
std::wstring FatalVersionRead(const LocatorRecorder& recorder) {
  const std::wstring& fatal = recorder.FirstFatalVersionRead();
  if (fatal.empty()) return L"";
  return Quoted(fatal) + L" " + ChildFate(recorder.VersionReadOf(fatal)->child, kVersionTimeLimit);
}

// One reason the action stops, or goes astray, before it loads the chosen directory's library.
struct Stop {
  bool holds;
  const wchar_t* rule;
  const wchar_t* how;  // it ends with 1, or it fails; empty when it goes on
  std::wstring why;
};

// Why the file cannot be written; a rollback in the log probably removed a folder the install made.
std::wstring UnwritableText(const ActionDataVerdict& data, bool rolledBack) {
  std::wstring why = L"the configuration file cannot be written";
  if (data.config.target == ConfigTarget::kTooLong)
    return why + L": " + PathLengthText(data.config.length) + L": " + PathLengthFix(data.config.length);
  if (!rolledBack || data.config.target != ConfigTarget::kNoFolder) return why;
  return why + L"; the log shows a rollback, which probably removed its folder " +
         Quoted(data.config.folder);
}

// The library of the chosen directory: ManagedInstall runs from it, or why it would not, after
// what the action meets before it.
int ReportLibrary(const std::wstring& chosen, const LibraryReadiness& library, Causes& causes,
                  const ReportOptions& options) {
  for (const std::wstring& line : library.details) PrintLine(L"library: " + line);
  // The action takes the directory only when nothing before stops it.
  std::wstring taken = causes.stopped ? L"none: the action stops before it chooses; once the causes "
                                        L"below are mended, it takes " + Quoted(chosen)
                                      : Quoted(chosen);
  if (!library.ready) causes.Add(L"CUST1006", library.endsTheServer ? kFails : kEndsWith1, library.summary);
  return ReportOutcome(taken, causes.findings, library.ready ? ManagedInstallerOf(chosen) : L"",
                       options);
}

}  // namespace

int CheckMachine(const ActionDataInput& input, const ReportOptions& options) {
  ReportSystem();
  LocatorRecorder recorder;
  FrameworkLocator locator(&recorder);
  if (locator.Failed()) return EndsWith1(L"CUST1007", L"out of memory", options);
  ReportRuntimeLoader(recorder);
  if (!locator.HasRuntimeLoader()) {
    PrintLine(L"install root: not read without the runtime loader");
    return EndsWith1(L"CUST1001", L"no runtime loader", options);
  }
  ReportInstallRoot(recorder.InstallRoot(), locator);
  // Listed once; the action lists again for the newest, and finds the same on a machine that
  // does not change meanwhile.
  FrameworkListing listing = locator.ListFrameworkDirectories();
  if (listing.Failed()) return EndsWith1(L"CUST1007", L"out of memory", options);
  LibrariesByDirectory libraries = JudgeLibraries(listing);
  ReportSubdirectories(recorder, locator, libraries);

  WideString actionData = ToWideString(input.text);
  WideString requiredVersion = ExtractRequiredVersion(actionData);
  ActionDataVerdict data = ReportActionData(input, actionData, requiredVersion);
  FrameworkChoice choice = ChooseFramework(listing, requiredVersion);
  if (choice.reason == FrameworkChoice::kOutOfMemory) {
    return EndsWith1(L"CUST1007", L"out of memory", options);
  }
  ReportChoice(listing, choice, requiredVersion);

  std::wstring fatal = FatalVersionRead(recorder);
  const Stop stops[] = {
      {input.given && actionData.IsEmpty(), L"CUST1002", kEndsWith1, L"the action data is empty"},
      {!data.carried, L"CUST1008", kEndsWith1,
       L"the required version holds a control character that XML cannot carry"},
      {data.Relative(), L"CUST2304", L"", RelativePathMessage(data.path)},
      {data.Unwritable(), L"CUST1003", kEndsWith1, UnwritableText(data, input.rolledBack)},
      {!fatal.empty(), L"CUST1004", kFails,
       L"reading the version resource of " + fatal +
           L" in a process of its own, and would end the custom-action server"},
      {choice.reason == FrameworkChoice::kNone, L"CUST1005", kEndsWith1, L"no framework directory"},
  };
  Causes causes;
  for (const Stop& stop : stops) {
    if (stop.holds) causes.Add(stop.rule, stop.how, stop.why);
  }
  if (choice.reason == FrameworkChoice::kNone) return ReportOutcome(L"", causes.findings, L"", options);
  std::wstring chosen = ToStdString(listing.Directory(choice.index));
  return ReportLibrary(chosen, libraries.at(chosen), causes, options);
}
