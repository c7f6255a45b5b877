// The machine verb: what the custom action would do here, and why. It reads what the action reads
// through the action's own code, and writes nothing.
#include <string>
#include <vector>

#include "actiondata/action_data.h"
#include "core/console.h"
#include "core/report.h"
#include "core/text_bridge.h"
#include "entry/entry.h"
#include "framework/framework_locator.h"
#include "machine/action_data_input.h"
#include "machine/config_file_verdict.h"
#include "machine/library_verdict.h"
#include "machine/version_resource.h"
#include "verbs.h"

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

// One subdirectory as the listing met it.
struct Subdirectory {
  std::wstring name;
  RuntimeVerdict verdict;
  VersionSource source = {VersionSource::kNoVersionInfo, 0, 0};
  std::wstring version;
  bool damagedVersion = false;
};

// Records what the locator meets while `recording` is set.
class Recorder : public LocatorObserver {
 public:
  void OnRuntimeLoader(bool isLoaded, bool exportsCorVersion) override {
    loaded = isLoaded;
    hasCorVersion = exportsCorVersion;
  }
  void OnInstallRoot(LONG open, LONG query, DWORD valueType, DWORD valueBytes,
                     const WideString* root) override {
    openStatus = open;
    queryStatus = query;
    type = valueType;
    bytes = valueBytes;
    rootRead = root != nullptr;
  }
  void OnProbe(const WideString& name, RuntimeVerdict verdict) override {
    if (recording) subdirectories.push_back({ToStdString(name), verdict, {VersionSource::kNoVersionInfo, 0, 0}, L"", false});
  }
  // The version API faults on a resource that runs past the file's end: it must not see one.
  bool MayReadVersion(const WideString& path) override {
    if (PlaceVersionResource(ToStdString(path)) != VersionResourcePlace::kOutside) return true;
    if (recording && !subdirectories.empty()) {
      subdirectories.back().damagedVersion = true;
      damagedVersion = ToStdString(path);
    }
    return false;
  }
  void OnRuntimeVersion(const WideString&, const VersionSource& versionSource,
                        const WideString& version) override {
    if (!recording || subdirectories.empty()) return;
    subdirectories.back().source = versionSource;
    subdirectories.back().version = ToStdString(version);
  }

  bool recording = false;
  bool loaded = false;
  bool hasCorVersion = false;
  LONG openStatus = ERROR_SUCCESS;
  LONG queryStatus = ERROR_SUCCESS;
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  bool rootRead = false;
  std::vector<Subdirectory> subdirectories;
  std::wstring damagedVersion;  // the first accepted directory's mscorlib.dll that would fault
};

std::wstring VersionText(const Subdirectory& entry) {
  if (entry.damagedVersion) {
    return L"damaged version resource: reading it faults the version API; the action would fail there";
  }
  const VersionSource& source = entry.source;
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
  if (entry.version.empty()) {
    return L"runtime version empty: the FileVersion string of translation " + translation +
           L" is empty";
  }
  return L"runtime version " + Quoted(entry.version) + L", from the FileVersion of translation " +
         translation;
}

void ReportRuntimeLoader(const Recorder& recorder) {
  wchar_t path[MAX_PATH];
  std::wstring where = RuntimeLoaderPath(path) ? path : L"(the system directory's path is too long)";
  if (!recorder.loaded) {
    PrintLine(L"runtime loader: " + where + L" does not load");
  } else if (!recorder.hasCorVersion) {
    PrintLine(L"runtime loader: " + where + L" loads but does not export GetCORVersion");
  } else {
    PrintLine(L"runtime loader: " + where + L", exports GetCORVersion");
  }
}

void ReportInstallRoot(const Recorder& recorder, const FrameworkLocator& locator) {
  const std::wstring key = L"HKLM\\SOFTWARE\\Microsoft\\.NETFramework";
  if (recorder.openStatus != ERROR_SUCCESS) {
    PrintLine(L"install root: none: the key " + key + (recorder.openStatus == ERROR_FILE_NOT_FOUND
        ? L" does not exist" : L" cannot be opened (error " + std::to_wstring(recorder.openStatus) + L")"));
  } else if (recorder.queryStatus == ERROR_FILE_NOT_FOUND) {
    PrintLine(L"install root: none: " + key + L" has no value InstallRoot");
  } else if (!recorder.rootRead && recorder.queryStatus == ERROR_MORE_DATA &&
             recorder.bytes > 512) {
    PrintLine(L"install root: none: the value InstallRoot is longer than 512 bytes (" +
              std::to_wstring(recorder.bytes) + L" bytes)");
  } else if (!recorder.rootRead) {
    // Said as the registry said it: a 512-byte string without a terminator is read whole on
    // Windows, but some registries refuse it for want of room for one.
    PrintLine(L"install root: none: RegQueryValueExW did not give the value InstallRoot in 512 "
              L"bytes (error " + std::to_wstring(recorder.queryStatus) + L", " +
              RegistryType(recorder.type) + L", " + std::to_wstring(recorder.bytes) +
              L" bytes reported)");
  } else {
    PrintLine(L"install root: " + Quoted(ToStdString(locator.installRoot)) + L" (" +
              RegistryType(recorder.type) + L", " + std::to_wstring(recorder.bytes) + L" bytes)" +
              (locator.installRoot.IsEmpty() ? L": empty, so nothing is listed" : L""));
  }
}

// Reports each subdirectory, in listing order; `directories` holds the accepted ones.
void ReportSubdirectories(const Recorder& recorder, const WideStringList& directories) {
  if (recorder.subdirectories.empty()) {
    PrintLine(L"directories: none listed");
    return;
  }
  int32_t accepted = 0;
  for (const Subdirectory& entry : recorder.subdirectories) {
    std::wstring line = L"directory " + Quoted(entry.name) + L": ";
    if (entry.verdict != RuntimeVerdict::kAccepted) {
      PrintLine(line + L"not accepted by the runtime loader as an installed runtime version");
      continue;
    }
    std::wstring library = ToStdString(ManagedInstallerPath(directories.At(accepted++)));
    PrintLine(line + L"accepted; " + VersionText(entry) + L"; " +
              JudgeManagedInstaller(library).summary);
  }
}

std::wstring SystemDirectory() {
  wchar_t system[MAX_PATH];
  UINT length = GetSystemDirectoryW(system, MAX_PATH);
  return length > 0 && length < MAX_PATH ? system : L"";
}

// The result: the directory the action would take, then why it would not run, in the form a
// build reads, or where ManagedInstall would run from.
int Conclude(const std::wstring& chosen, const Findings& findings, const std::wstring& library,
             const ReportOptions& options) {
  PrintLine(L"chosen: " + (chosen.empty() ? L"none" : chosen));
  if (findings.All().empty()) PrintLine(L"result: ManagedInstall would run from " + library);
  return StatusOf(PublishFindings(findings, L"custact-check", L"", options));
}

int EndsWith1(const std::wstring& chosen, const wchar_t* rule, const std::wstring& why,
              const ReportOptions& options) {
  Findings findings;
  findings.Add(rule, L"", L"", L"the action would end with 1: " + why);
  return Conclude(chosen, findings, L"", options);
}

}  // namespace

int CheckMachine(const ActionDataInput& input, const ReportOptions& options) {
  std::wstring systemDirectory = SystemDirectory();
  std::wstring shown = systemDirectory.empty() ? L"(unknown)" : systemDirectory;
  wchar_t redirected[MAX_PATH];
  UINT redirectedLength = GetSystemWow64DirectoryW(redirected, MAX_PATH);
  if (sizeof(void*) == 4 && redirectedLength > 0 && redirectedLength < MAX_PATH) {
    shown += std::wstring(L", which 64-bit Windows redirects to ") + redirected;
  }
  PrintLine(std::wstring(sizeof(void*) == 8 ? L"x64 check: the 64-bit" : L"x86 check: the 32-bit") +
            L" registry view, system directory " + shown);

  Recorder recorder;
  FrameworkLocator locator(&recorder);
  if (locator.Failed()) return EndsWith1(L"", L"CUST1007", L"out of memory", options);
  ReportRuntimeLoader(recorder);
  if (!locator.hasRuntimeLoader) {
    PrintLine(L"install root: not read without the runtime loader");
    return EndsWith1(L"", L"CUST1001", L"no runtime loader", options);
  }
  ReportInstallRoot(recorder, locator);
  WideStringList versions;
  WideStringList directories;
  recorder.recording = true;
  locator.ListFrameworkDirectories(versions, directories);
  recorder.recording = false;
  if (versions.Failed() || directories.Failed()) {
    return EndsWith1(L"", L"CUST1007", L"out of memory", options);
  }
  ReportSubdirectories(recorder, directories);

  WideString actionData = ToWideString(input.text);
  WideString requiredVersion = ExtractRequiredVersion(actionData);
  bool writable = true;
  if (!input.given) {
    PrintLine(L"action data: not given; the choice below is for an empty required version");
  } else {
    PrintLine(L"action data from " + input.origin);
    PrintLine(L"action data: " + Quoted(ToStdString(actionData)));
    PrintLine(L"required version: " + Quoted(ToStdString(requiredVersion)));
    if (!actionData.IsEmpty()) {
      ConfigFileVerdict config =
          JudgeConfigFile(ToStdString(ExtractConfigFilePath(actionData)), systemDirectory);
      for (const std::wstring& line : config.lines) PrintLine(line);
      writable = config.writable;
    }
  }

  bool exact = false;
  WideString directory = ChooseFrameworkDirectory(locator, requiredVersion, &exact);
  if (directory.Failed()) return EndsWith1(L"", L"CUST1007", L"out of memory", options);
  std::wstring chosen = ToStdString(directory);
  if (chosen.empty()) {
    PrintLine(L"choice: none: no framework directory is listed");
  } else if (exact) {
    PrintLine(L"choice: exact: " + Quoted(chosen) + L" has the runtime version " +
              Quoted(ToStdString(requiredVersion)));
  } else {
    std::wstring newest;
    for (int32_t i = 0; i < directories.Count(); ++i) {
      if (ToStdString(directories.At(i)) == chosen) newest = ToStdString(versions.At(i));
    }
    PrintLine(L"choice: newest: no directory has the runtime version " +
              Quoted(ToStdString(requiredVersion)) + L"; " + Quoted(chosen) + L" has the highest, " +
              Quoted(newest));
  }

  if (input.given && actionData.IsEmpty()) {
    return EndsWith1(L"", L"CUST1002", L"the action data is empty", options);
  }
  if (!writable) {
    return EndsWith1(L"", L"CUST1003", L"the configuration file cannot be written", options);
  }
  if (!recorder.damagedVersion.empty()) {
    Findings findings;
    findings.Add(L"CUST1004", L"", L"",
                 L"the action would fail: the version resource of " +
                     Quoted(recorder.damagedVersion) +
                     L" is damaged, and reading it faults the version API");
    return Conclude(L"", findings, L"", options);
  }
  if (chosen.empty()) return EndsWith1(L"", L"CUST1005", L"no framework directory", options);
  std::wstring library = ToStdString(ManagedInstallerPath(directory));
  LibraryVerdict verdict = JudgeManagedInstaller(library);
  for (const std::wstring& line : verdict.details) PrintLine(L"library: " + line);
  if (!verdict.ready) return EndsWith1(chosen, L"CUST1006", verdict.summary, options);
  return Conclude(chosen, Findings(), library, options);
}
