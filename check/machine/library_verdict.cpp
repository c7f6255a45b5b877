/*
 * Judges whether a library would give the action ManagedInstall without running its DllMain. The
 * file's bytes are inspected for its machine, imports and export table, and the loader then maps
 * the library into this process for GetProcAddress to ask. Since that mapping resolves no import,
 * each import is searched for separately in the folders the server would use. The library is ready
 * only when both the imports and the export hold. Facts that would make a lookup here fault or
 * load another module are dealt with before GetProcAddress is called.
 */
#include "machine/library_verdict.h"

#include <windows.h>

#include <cstring>

#include "core/file_view.h"
#include "core/pe_image.h"
#include "platform/handles.h"

namespace {

// A DLL loads only into a process of its own machine type, and pointer size tells this one's: 8
// bytes give AMD64, 4 give I386.
constexpr WORD kOwnMachine = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
constexpr char kExport[] = "ManagedInstall";

std::wstring Widen(const std::string& text) {
  std::wstring wide;
  // Going through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (char unit : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(unit));
  return wide;
}

std::wstring ErrorText(DWORD error) {
  std::wstring text = L"error " + std::to_wstring(error);
  wchar_t message[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, error, 0, message, 512, nullptr);
  // System messages end in a full stop and a line break, which would split the one-clause summary.
  while (length > 0 && (message[length - 1] == L'\n' || message[length - 1] == L'\r' ||
                        message[length - 1] == L' ' || message[length - 1] == L'.')) {
    --length;
  }
  if (length > 0) text += L": " + std::wstring(message, length);
  return text;
}

std::wstring Directory(UINT (WINAPI* query)(LPWSTR, UINT)) {
  wchar_t path[MAX_PATH];
  UINT length = query(path, MAX_PATH);
  // The query returns 0 on failure and the size it needs when the buffer is too small; both give
  // an empty string.
  return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

// The folders of the standard search order, as the custom-action server has them: its own folder
// and its current directory are both the system directory.
std::vector<std::pair<std::wstring, std::wstring>> SearchFolders() {
  std::wstring system = Directory(GetSystemDirectoryW);
  std::wstring windows = Directory(GetWindowsDirectoryW);
  std::vector<std::pair<std::wstring, std::wstring>> folders = {
      {system, L"the system directory (the custom-action server's own folder)"},
      {windows + L"\\System", L"the 16-bit system directory"},
      {windows, L"the Windows directory"},
  };
  DWORD length = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(length, L'\0');
  // The size from the first call includes the terminating null, the length from the second does
  // not, so the resize drops it.
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), length));
  // With <= an empty PATH enters the loop once and adds nothing; a trailing semicolon likewise
  // ends in an empty entry that is skipped.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    if (end > start) {
      folders.push_back({path.substr(start, end - start),
                         L"a PATH folder (this tool's PATH; the custom-action server has the "
                         L"system's: not verified)"});
    }
    start = end + 1;
  }
  return folders;
}

bool IsApiSet(const std::string& module) {
  return _strnicmp(module.c_str(), "api-ms-", 7) == 0 || _strnicmp(module.c_str(), "ext-ms-", 7) == 0;
}

// Where the loader would find a dependency named `module` of a library that the custom-action
// server loads by full path, or empty when it would not: `where` tells which step found it.
std::wstring FindDependency(const std::string& module, std::wstring& where) {
  where.clear();
  // Must come before the folder search: an API set need not have a file of its name, and could be
  // taken for missing.
  if (IsApiSet(module)) {
    where = L"an API set, which the system resolves (not verified here)";
    return L"";
  }
  std::wstring name = Widen(module);
  for (const auto& folder : SearchFolders()) {
    wchar_t found[MAX_PATH];
    DWORD length = SearchPathW(folder.first.c_str(), name.c_str(), nullptr, MAX_PATH, found, nullptr);
    if (length > 0 && length < MAX_PATH) {
      where = folder.second;
      return found;
    }
  }
  return L"";
}

std::wstring ImportsText(const ImageFacts& facts, bool& allFound, std::vector<std::wstring>& details) {
  allFound = true;
  std::wstring missing;
  for (const std::string& module : facts.imports) {
    std::wstring where;
    std::wstring found = FindDependency(module, where);
    // Both empty means not found; an API set leaves just `found` empty and does not count against
    // the library.
    if (found.empty() && where.empty()) {
      allFound = false;
      if (missing.empty()) missing = Widen(module);
      details.push_back(L"import " + Widen(module) +
                        L": not found by the loader's search order, so the action's LoadLibraryW "
                        L"fails (error 126)");
    } else {
      details.push_back(L"import " + Widen(module) + L": " + (found.empty() ? where : found + L", in " + where));
    }
  }
  if (facts.importsOutsideImage) {
    allFound = false;
    details.push_back(L"imports: the import table lies outside what the image maps");
    return L"its import table lies outside what the image maps, so the action's LoadLibraryW fails";
  }
  if (!allFound) return L"its import " + missing + L" is not found, so the action's LoadLibraryW fails";
  return L"";
}

std::wstring LookupText(const ImageFacts& facts) {
  switch (facts.exportLookup) {
    case ExportLookup::kNoExportTable: return L"it has no export table";
    case ExportLookup::kNameMissing: return L"its export table has no name ManagedInstall";
    case ExportLookup::kOrdinalOutOfRange: return L"the name's ordinal lies outside its address table";
    case ExportLookup::kNoAddress: return L"the name's address table entry is 0";
    // JudgeExport deals with forwards and with tables outside the image before it asks for this
    // text, so neither needs a case.
    default: return L"GetProcAddress finds no ManagedInstall";
  }
}

// A forward's target, as GetProcAddress would resolve it: by the loader itself when the module is
// loaded here already (nothing new runs), else from the module's file.
LibraryVerdict JudgeForward(HMODULE library, const std::string& target) {
  LibraryVerdict verdict;
  std::wstring forward = L"forwards ManagedInstall to " + Widen(target);
  // The last dot splits the forward, as a module name may hold dots itself: a.b.F gives the module
  // a.b.dll and the function F.
  size_t dot = target.rfind('.');
  std::string module = dot == std::string::npos ? target : target.substr(0, dot) + ".dll";
  std::string function = dot == std::string::npos ? "" : target.substr(dot + 1);
  std::wstring where;
  std::wstring found = FindDependency(module, where);
  if (found.empty() && where.empty()) {
    verdict.summary = forward + L", whose module is not found";
    return verdict;
  }
  // GetModuleHandleA loads nothing, so this tells whether GetProcAddress can follow the forward
  // without bringing in a new module, whose DllMain would run.
  if (GetModuleHandleA(module.c_str()) != nullptr) {
    verdict.ready = GetProcAddress(library, kExport) != nullptr;
  } else {
    FileView file(found);
    verdict.ready = InspectImage(file.Data(), file.Size(), function.c_str()).hasExport;
  }
  verdict.summary = forward + (verdict.ready ? L", which exports it" : L", which does not export it");
  return verdict;
}

LibraryVerdict JudgeExport(HMODULE library, const ImageFacts& facts) {
  LibraryVerdict verdict;
  // GetProcAddress runs in this process, so tables it would read past must be ruled out before the
  // call below.
  if (facts.exportLookup == ExportLookup::kTablesOutsideImage) {
    verdict.summary = L"has export tables outside its image: the action's GetProcAddress would "
                      L"read past it and fault";
    return verdict;
  }
  // A forward also leaves before that call, which could otherwise load the target module.
  if (facts.exportLookup == ExportLookup::kForwarded) return JudgeForward(library, facts.forwardedTo);
  verdict.ready = GetProcAddress(library, kExport) != nullptr;
  verdict.summary = verdict.ready ? L"exports ManagedInstall"
                                  : L"does not export ManagedInstall: " + LookupText(facts);
  return verdict;
}

std::wstring RefusalText(DWORD error, const ImageFacts& facts) {
  // The machine is named in place of the loader's error code, as it tells the reader why: a 32-bit
  // DLL under a 64-bit action is refused whatever else it holds.
  if (facts.isImage && facts.machine != kOwnMachine) {
    return L"is built for " + MachineName(facts.machine) + L": this " + MachineName(kOwnMachine) +
           L" action cannot load it";
  }
  if (!facts.isImage) return L"is not a Windows DLL: the loader refuses it (" + ErrorText(error) + L")";
  return L"is refused by the loader (" + ErrorText(error) + L")";
}

}  // namespace

LibraryVerdict JudgeManagedInstaller(const std::wstring& path) {
  LibraryVerdict verdict;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    verdict.summary = L"no InstallUtilLib.dll";
    return verdict;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    verdict.summary = L"InstallUtilLib.dll is a folder, not a file";
    return verdict;
  }
  FileView file(path);
  ImageFacts facts = InspectImage(file.Data(), file.Size(), kExport);
  // Keeps Windows from showing an error box for the load and waiting for someone to close it.
  ErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
  // Mapped and checked as for LoadLibraryW, but no DllMain runs and no import is resolved.
  UniqueModule library(LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES));
  if (!library) {
    verdict.summary = L"InstallUtilLib.dll " + RefusalText(GetLastError(), facts);
    return verdict;
  }
  if (facts.exportLookup == ExportLookup::kNotRead) {
    verdict.details.push_back(L"not read here: its export and import tables, as its image is too "
                              L"large to lay out; the loader alone judges it");
  }
  bool importsFound = true;
  std::wstring imports = ImportsText(facts, importsFound, verdict.details);
  LibraryVerdict exported = JudgeExport(library.Get(), facts);
  // GetProcAddress can find the export although an import is missing, because the mapping resolved
  // none; the action's own load would fail, so both must hold.
  verdict.ready = importsFound && exported.ready;
  verdict.summary = L"InstallUtilLib.dll " + exported.summary;
  if (!imports.empty()) verdict.summary += L"; " + imports;
  verdict.details.push_back(L"not run here: its DllMain, and the imports of its imports");
  return verdict;
}
