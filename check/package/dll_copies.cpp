/*
 * Finds or copies the bytes of the DLLs that the package's managed actions run, so that they can
 * be judged outside the engine. DllCopies writes Binary entries to private files; InstalledSources
 * settles, for each installed file, whether it lies in an embedded cabinet, in a cabinet beside
 * the package or uncompressed in a source folder. Source folders exist only after costing, so
 * InstalledSources costs the session before it asks for any of them. Each map has one entry per
 * DLL however many actions share it, and a source that cannot be used carries its reason in
 * `unread`.
 */
#include "package/dll_copies.h"

#include <vector>

#include "core/basics.h"
#include "core/child_process.h"
#include "core/private_folder.h"
#include "core/text_bridge.h"
#include "package/scenarios.h"

namespace {

// A private copy of the Binary entry's DLL for the loader, or empty.
std::wstring DllCopy(const EngineSession& session, const std::wstring& binary,
                     const std::wstring& folder) {
  bool cut = false;
  std::vector<unsigned char> bytes = session.BinaryData(binary, kBinaryCap, cut);
  // A stream over the cap or an empty one gives no copy, so a truncated DLL is never judged as if
  // it were whole.
  if (cut || bytes.empty()) return L"";
  return NewPrivateFile(folder, [&](HANDLE file) {
    return WriteAll(file, bytes.data(), static_cast<DWORD>(bytes.size()));
  });
}

// A cabinet beside the package is named by its file name alone.
bool IsPlainFileName(const std::wstring& name) {
  // With no separator, colon or dot name, joining the name to a folder stays in that folder:
  // "data.cab" passes, "..\data.cab" and "C:data.cab" do not.
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(L"\\/:") == std::wstring::npos;
}

// The engine's rule: the file's own attribute, else the summary's word count.
bool IsCompressed(const PackageModel& package, const FileRow& file) {
  // The compressed bit is tested first, so it wins when a row sets both bits; the package-wide
  // word count speaks only when neither is set.
  if (file.attributes & msidbFileAttributesCompressed) return true;
  if (file.attributes & msidbFileAttributesNoncompressed) return false;
  return (package.sourceType & msidbSumInfoSourceTypeCompressed) != 0;
}

}  // namespace

bool HasUncompressedDll(const PackageModel& package) {
  for (const ManagedAction& action : package.managed) {
    if (!action.fromFile) continue;
    for (const FileRow& file : package.files) {
      if (file.key == action.row.source && !IsCompressed(package, file)) return true;
    }
  }
  return false;
}

namespace {

// Costing resolves the source folders from SourceDir, which msiexec sets to the package's folder.
bool CostForSources(const EngineSession& session, const std::wstring& packageFolder) {
  // SourceDir has to be set before the costing actions, which resolve the source folders from it.
  session.SetProperty(L"SourceDir", packageFolder);
  for (const wchar_t* action : kCostingActions) {
    TellParentAbout(kRunningStep + Quoted(action) + L" to find the installed files' source",
                    action);
    // The first action that fails ends the costing; UncompressedSource then gives a reason instead
    // of a path.
    if (session.DoAction(action) != ERROR_SUCCESS) return false;
  }
  return true;
}

// The directory of the component the file belongs to, or empty when no component has that name.
std::wstring DirectoryOf(const PackageModel& package, const FileRow& file) {
  for (const ComponentRow& component : package.components) {
    if (component.name == file.component) return component.directory;
  }
  return L"";
}

// An uncompressed file is where the engine copies it from: its component's source folder, under
// its short name when the word count says the source has short names.
InstalledSource UncompressedSource(const EngineSession& session, const PackageModel& package,
                                   const FileRow& file, bool costed) {
  InstalledSource source;
  std::wstring what = L"its DLL, the installed file " + file.key + L", is uncompressed";
  std::wstring directory = DirectoryOf(package, file);
  std::wstring folder = session.SourcePath(directory);
  bool shortNames = (package.sourceType & msidbSumInfoSourceTypeSFN) != 0;
  std::wstring name = shortNames ? file.shortName : file.name;
  // Failed costing is tested first, because without it an empty folder says nothing about the
  // directory. Exactly one of `unread` and `file` is filled.
  if (!costed) {
    source.unread = what + L", and the engine's costing, which resolves its source folder, "
                    L"failed, so it was not given to the loader";
  } else if (folder.empty()) {
    source.unread = what + L", and the engine gives no source folder for its directory " +
                    Quoted(directory) + L", so it was not given to the loader";
  } else if (!IsPlainFileName(name)) {
    source.unread = what + L", and its name " + Quoted(name) +
                    L" names no file in its source folder, so it was not given to the loader";
  } else {
    source.file = folder + (folder.back() == L'\\' ? L"" : L"\\") + name;
  }
  return source;
}

InstalledSource CabinetSource(const EngineSession& session, const PackageModel& package,
                              const FileRow& file, const std::wstring& folder) {
  InstalledSource source;
  const MediaRow* media = nullptr;
  for (const MediaRow& row : package.media) {
    // The first row whose LastSequence reaches the file's sequence is taken, so the rows must be
    // in rising order. With LastSequence 10 and 20, sequence 11 falls on the second row and 21 on
    // none.
    if (row.lastSequence >= file.sequence) {
      media = &row;
      break;
    }
  }
  std::wstring what = L"its DLL, the installed file " + file.key;
  if (media == nullptr) {
    source.unread = what + L", is on no Media row (its sequence " +
                    std::to_wstring(file.sequence) + L" is past every LastSequence), so it was "
                    L"not given to the loader";
    return source;
  }
  source.cabinet = media->cabinet;
  if (source.cabinet.empty()) {
    // A leading # marks a cabinet stored as a stream of the package: "#data.cab" is the stream
    // "data.cab".
    source.unread = what + L", is compressed and on a Media row with no cabinet, so it was not "
                    L"given to the loader";
  } else if (source.cabinet[0] == L'#') {
    TellParent(L"copying the cabinet " + Quoted(source.cabinet) + L" out of the package");
    bool found = false;
    // `found` outlives the callback so that the reason can tell a missing stream from a failed
    // copy. `written` is kept apart because ReadStream returns true even when the sink stops it.
    source.copy = NewPrivateFile(folder, [&](HANDLE copy) {
      bool written = true;
      found = session.ReadStream(L"_Streams", source.cabinet.substr(1),
                                 [&](const char* bytes, DWORD size) {
                                   return written = WriteAll(copy, bytes, size);
                                 });
      return found && written;
    });
    if (source.copy.empty()) {
      source.unread = what + L", is in the cabinet " + Quoted(source.cabinet) +
                      (found ? L", which could not be copied out of the package"
                             : L", which is no stream of the package") +
                      L", so it was not given to the loader";
    }
  } else if (!IsPlainFileName(source.cabinet)) {
    source.unread = what + L", is in the cabinet " + Quoted(source.cabinet) +
                    L", which names no file beside the package, so it was not given to the "
                    L"loader";
  }
  return source;
}

}  // namespace

// The private copies of the Binary entries whose DLL is judged: by the loader for this process's
// own architecture, by its headers for another; the checksum for both.
std::map<std::wstring, std::wstring> DllCopies(const EngineSession& session,
                                               const PackageModel& package,
                                               const std::wstring& folder) {
  std::map<std::wstring, std::wstring> copies;
  for (const ManagedAction& action : package.managed) {
    // The count test copies each entry once. A failed copy is stored as an empty path, so it is
    // not tried again for the next action.
    if (action.binaryIsOurs && !action.fromFile && !copies.count(action.row.source))
      copies[action.row.source] = DllCopy(session, action.row.source, folder);
  }
  return copies;
}

// The sources of the installed files whose DLL type-17 actions run.
std::map<std::wstring, InstalledSource> InstalledSources(const EngineSession& session,
                                                         const PackageModel& package,
                                                         const std::wstring& folder,
                                                         const std::wstring& packageFolder) {
  std::map<std::wstring, InstalledSource> sources;
  // Costing runs at most once, and only when some DLL needs it. When it is skipped `costed` is
  // false, but then no file reaches UncompressedSource.
  bool costed = HasUncompressedDll(package) && CostForSources(session, packageFolder);
  for (const ManagedAction& action : package.managed) {
    // A key with no File row gets no entry in the map, and a key already resolved is not copied
    // out of its cabinet again.
    if (!action.fromFile || sources.count(action.row.source)) continue;
    for (const FileRow& file : package.files) {
      if (file.key != action.row.source) continue;
      sources[file.key] = IsCompressed(package, file)
                              ? CabinetSource(session, package, file, folder)
                              : UncompressedSource(session, package, file, costed);
      break;
    }
  }
  return sources;
}
