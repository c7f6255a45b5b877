#include "package/dll_copies.h"

#include <functional>
#include <vector>

#include "core/child_process.h"
#include "core/private_folder.h"
#include "core/text_bridge.h"
#include "platform/handles.h"

namespace {

// A private copy of the Binary entry's DLL for the loader, or empty.
std::wstring DllCopy(const EngineSession& session, const std::wstring& binary,
                     const std::wstring& folder) {
  bool cut = false;
  std::vector<unsigned char> bytes = session.BinaryData(binary, kBinaryCap, cut);
  if (cut || bytes.empty()) return L"";
  return NewPrivateFile(folder, [&](HANDLE file) {
    return WriteAll(file, bytes.data(), static_cast<DWORD>(bytes.size()));
  });
}

// A cabinet beside the package is named by its file name alone.
bool IsPlainFileName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(L"\\/:") == std::wstring::npos;
}

InstalledSource SourceOf(const EngineSession& session, const PackageModel& package,
                         const FileRow& file, const std::wstring& folder) {
  InstalledSource source;
  const MediaRow* media = nullptr;
  for (const MediaRow& row : package.media) {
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
    source.unread = what + L", is on a Media row with no cabinet: the tool does not read an "
                    L"uncompressed file beside the package, so it was not given to the loader";
  } else if (source.cabinet[0] == L'#') {
    TellParent(L"copying the cabinet " + source.cabinet + L" out of the package");
    bool found = false;
    source.copy = NewPrivateFile(folder, [&](HANDLE copy) {
      bool written = true;
      found = session.ReadStream(L"_Streams", source.cabinet.substr(1),
                                 [&](const char* bytes, DWORD size) {
                                   return written = WriteAll(copy, bytes, size);
                                 });
      return found && written;
    });
    if (source.copy.empty()) {
      source.unread = what + L", is in the cabinet " + source.cabinet +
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
    if (action.binaryIsOurs && !action.fromFile && !copies.count(action.row.source))
      copies[action.row.source] = DllCopy(session, action.row.source, folder);
  }
  return copies;
}

// The sources of the installed files whose DLL type-17 actions run.
std::map<std::wstring, InstalledSource> InstalledSources(const EngineSession& session,
                                                         const PackageModel& package,
                                                         const std::wstring& folder) {
  std::map<std::wstring, InstalledSource> sources;
  for (const ManagedAction& action : package.managed) {
    if (!action.fromFile || sources.count(action.row.source)) continue;
    for (const FileRow& file : package.files) {
      if (file.key == action.row.source) {
        sources[file.key] = SourceOf(session, package, file, folder);
        break;
      }
    }
  }
  return sources;
}

