/*
 * Judges whether a library would give the action its entry point, by having a child process load
 * it and look the name up. The child's answer alone decides the result; the image's imports and
 * export tables are then read from the file to explain it. The import and structure checks feed
 * one cause, which is added to the summary when the loader refuses the library or the child gives
 * no answer. A path that is missing or names a folder is answered before a child is started.
 */
#include "machine/library_readiness.h"

#include <windows.h>

#include <cstring>

#include "core/child_process.h"
#include "core/child_requests.h"
#include "core/fault.h"
#include "core/file_view.h"
#include "core/library_load.h"
#include "core/path_form.h"
#include "core/pe_image.h"
#include "core/text_bridge.h"
#include "entry/entry.h"

namespace {

// The number comes first because a code without a system message yields no text, and then it
// stands alone. IGNORE_INSERTS is needed as no arguments are passed for placeholders such as %1.
// Trailing line ends, spaces and full stops are cut so that the text can sit inside brackets in a
// sentence.
std::wstring ErrorText(DWORD error) {
  std::wstring text = L"error " + std::to_wstring(error);
  wchar_t message[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, error, 0, message, 512, nullptr);
  while (length > 0 && (message[length - 1] == L'\n' || message[length - 1] == L'\r' ||
                        message[length - 1] == L' ' || message[length - 1] == L'.')) {
    --length;
  }
  if (length > 0) text += L": " + std::wstring(message, length);
  return text;
}

// The folders of the standard search order, as the custom-action server has them: its own folder
// and its current directory are both the system directory.
std::vector<std::pair<std::wstring, std::wstring>> SearchFolders() {
  std::wstring system = PlatformDirectory(GetSystemDirectoryW);
  std::wstring windows = PlatformDirectory(GetWindowsDirectoryW);
  std::vector<std::pair<std::wstring, std::wstring>> folders = {
      {system, L"the system directory (the custom-action server's own folder)"},
      {windows + L"\\System", L"the 16-bit system directory"},
      {windows, L"the Windows directory"},
  };
  DWORD length = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(length, L'\0');
  // The first call counts the terminating null and the second does not, so this drops it. Without
  // a PATH both give 0 and the loop adds nothing.
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), length));
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    // Empty entries are skipped: a;;b gives a and b.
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
  // An API set is a name the loader maps to a host module, so no file need bear it. An empty
  // result with `where` set means this case; with `where` empty too it means not found, so callers
  // test both.
  if (IsApiSet(module)) {
    where = L"an API set, which the system resolves (not verified here)";
    return L"";
  }
  std::wstring name = Widen(module);
  for (const auto& folder : SearchFolders()) {
    wchar_t found[MAX_PATH];
    DWORD length = SearchPathW(folder.first.c_str(), name.c_str(), nullptr, MAX_PATH, found, nullptr);
    // SearchPathW returns the size it needs when the buffer is too small, so a length of MAX_PATH
    // or more has put no path in `found`. Each folder is asked on its own so that the first hit
    // carries its own description.
    if (length > 0 && length < MAX_PATH) {
      where = folder.second;
      return found;
    }
  }
  return L"";
}

// Adds a detail for every import, but returns a clause for just the first missing one, or nothing
// when all are found. An import table outside the image takes precedence over a missing name.
std::wstring ImportsText(const ImageFacts& facts, bool& allFound, std::vector<std::wstring>& details) {
  allFound = true;
  std::wstring missing;
  for (const std::string& module : facts.imports) {
    std::wstring where;
    std::wstring found = FindDependency(module, where);
    if (found.empty() && where.empty()) {
      allFound = false;
      if (missing.empty()) missing = Quoted(Widen(module));
      details.push_back(L"import " + Quoted(Widen(module)) +
                        L": not found by the loader's search order, so the action's LoadLibraryW "
                        L"fails (error 126)");
    } else {
      details.push_back(L"import " + Quoted(Widen(module)) + L": " +
                        (found.empty() ? where : Quoted(found) + L", in " + where));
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
    case ExportLookup::kNameMissing: return L"its export table has no name " + Widen(kManagedInstallExport);
    case ExportLookup::kOrdinalOutOfRange: return L"the name's ordinal lies outside its address table";
    case ExportLookup::kNoAddress: return L"the name's address table entry is 0";
    case ExportLookup::kForwarded:
      return L"it forwards " + Widen(kManagedInstallExport) + L" to " + Widen(facts.forwardedTo);
    default: return L"its export tables do not say why";
  }
}

// What the image's structure says of a load that went wrong: the first cause found, or none.
std::wstring StructuralCause(const ImageFacts& facts, const std::wstring& imports) {
  // The first match wins, so the order matters: an image for another machine that also lacks an
  // import is put down to its machine, as no import could make it load.
  if (!facts.isImage) return L"it is not a Windows image";
  if (facts.machine != kOwnMachine) {
    return L"it is built for " + MachineName(facts.machine) + L", and this " +
           MachineName(kOwnMachine) + L" action cannot load it";
  }
  if (facts.entryOutsideImage) return L"its entry point lies outside its image, so its DllMain faults";
  if (!imports.empty()) return imports;
  if (facts.exportLookup == ExportLookup::kTablesOutsideImage) {
    return L"its export tables lie outside its image, so GetProcAddress reads past it";
  }
  if (facts.exportLookup == ExportLookup::kForwarded) return LookupText(facts);
  return L"";
}

std::wstring WithCause(const std::wstring& what, const std::wstring& cause) {
  return cause.empty() ? what : what + L"; " + cause;
}

}  // namespace

LibraryReadiness JudgeManagedInstaller(const std::wstring& path) {
  LibraryReadiness readiness;
  const std::wstring library = ToStdString(kManagedInstaller);
  const std::wstring entry = Widen(kManagedInstallExport);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    readiness.summary = L"no " + library;
    return readiness;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    readiness.summary = library + L" is a folder, not a file";
    return readiness;
  }
  // The answer is what the action's own calls do, made in a child that may die; the image's
  // structure only explains it.
  LibraryLoad load = ReadLibraryLoad(RunChildren({LoadCall(path, entry)}, 1)[0]);
  // A child that never started says nothing about the library, so this is reported as the tool's
  // own fault and not as a verdict.
  if (load.child.outcome == ChildAnswer::kNotStarted) {
    EndWithToolFault(ChildFate(load.child, kLoadTimeLimit));
  }
  FileView file(path);
  ImageFacts facts = InspectImage(file.Data(), file.Size(), kManagedInstallExport);
  if (facts.isImage && facts.exportLookup == ExportLookup::kNotRead) {
    readiness.details.push_back(L"not read here: its export and import tables, as its image is too "
                              L"large to lay out");
  }
  bool importsFound = true;
  // Runs for every load result, since it also fills the details; a missing import noted here does
  // not undo a load that succeeded.
  std::wstring imports = ImportsText(facts, importsFound, readiness.details);
  std::wstring cause = StructuralCause(facts, imports);
  switch (load.result) {
    case LibraryLoad::kFound:
      readiness.ready = true;
      readiness.summary = library + L" loads and exports " + entry;
      if (facts.exportLookup == ExportLookup::kForwarded) {
        readiness.summary += L" through a forward to " + Quoted(Widen(facts.forwardedTo));
      }
      break;
    case LibraryLoad::kMissing:
      readiness.summary = library + L" loads, but GetProcAddress finds no " + entry + L": " +
                          LookupText(facts);
      break;
    case LibraryLoad::kRefused:
      readiness.summary =
          WithCause(library + L" is refused by the loader (" + ErrorText(load.error) + L")", cause);
      break;
    case LibraryLoad::kNoAnswer:
      // A refusal comes back to the caller as an error code; here the loading process itself was
      // lost or hung, so the flag keeps the two apart.
      readiness.endsTheServer = true;
      readiness.summary = WithCause(library + L" would end the custom-action server: a process that "
                                    L"loads it and asks for " + entry + L" " +
                                    ChildFate(load.child, kLoadTimeLimit), cause);
      break;
  }
  readiness.details.push_back(L"asked of a child process: LoadLibraryW, which runs its DllMain, and "
                              L"GetProcAddress; " + entry + L" is never called");
  return readiness;
}
