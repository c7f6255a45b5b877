#include "framework/framework_locator.h"

#include <windows.h>

#include <utility>

#include "platform/handles.h"
#include "platform/heap.h"
#include "text/narrow_string.h"

namespace {

constexpr WideLiteral kRuntimeLoader = L"\\mscoree.dll";
constexpr WideLiteral kTranslation = L"\\VarFileInfo\\Translation";
constexpr WideLiteral kStringFileInfo = L"\\StringFileInfo\\";
constexpr WideLiteral kFileVersion = L"\\FileVersion";

using GetRequestedRuntimeInfoFunction = HRESULT(WINAPI*)(
    LPCWSTR executable, LPCWSTR version, LPCWSTR configFile, DWORD startupFlags,
    DWORD runtimeInfoFlags, LPWSTR directory, DWORD directorySize, DWORD* directoryLength,
    LPWSTR versionBuffer, DWORD versionSize, DWORD* versionLength);

// The runtime loader by its full path in the system directory, never by search path: this
// process runs elevated, and a copy planted beside it or in the current directory must not load.
UniqueModule LoadRuntimeLoader() {
  wchar_t path[MAX_PATH];
  if (!RuntimeLoaderPath(path)) return UniqueModule(nullptr);
  return UniqueModule(LoadLibraryW(path));
}

bool LoaderHasCorVersion(LocatorObserver* observer) {
  UniqueModule loader = LoadRuntimeLoader();
  bool hasCorVersion = loader && GetProcAddress(loader.Get(), "GetCORVersion") != nullptr;
  if (observer != nullptr) observer->OnRuntimeLoader(static_cast<bool>(loader), hasCorVersion);
  return hasCorVersion;
}

// The longest path Windows supports, in code units.
constexpr DWORD kLongestPath = 32767;

// (length + 1) code units as bytes, or 0 for a length no path has: such a length is a failed
// allocation in both builds, whatever a 64-bit heap could give.
uint32_t BufferBytes(DWORD length) {
  if (length > kLongestPath) return 0;
  return (length + 1) * 2;
}

// The documentation names the bare error code; some loaders return the HRESULT instead.
bool IsTooSmall(HRESULT status) {
  return status == HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) ||
         status == static_cast<HRESULT>(ERROR_INSUFFICIENT_BUFFER);
}

// Real buffers on the first call: a loader may write through a null buffer when it accepts.
// Only when it asks for more room is the second call made, with the lengths it reported.
RuntimeAnswer AskRuntimeLoader(GetRequestedRuntimeInfoFunction getRuntimeInfo,
                               const WideString& name) {
  wchar_t firstDirectory[MAX_PATH];
  wchar_t firstVersion[MAX_PATH];
  DWORD directoryLength = 0;
  DWORD versionLength = 0;
  HRESULT first = getRuntimeInfo(nullptr, name.Terminated(), nullptr, 0, 0, firstDirectory,
                                 MAX_PATH, &directoryLength, firstVersion, MAX_PATH,
                                 &versionLength);
  if (first == S_OK) return RuntimeAnswer::kAccepted;
  if (!IsTooSmall(first)) return RuntimeAnswer::kRejected;
  uint32_t directoryBytes = BufferBytes(directoryLength);
  uint32_t versionBytes = BufferBytes(versionLength);
  if (directoryBytes == 0 || versionBytes == 0) return RuntimeAnswer::kOutOfMemory;
  HeapBlock directory(directoryBytes);
  HeapBlock version(versionBytes);
  if (!directory || !version) return RuntimeAnswer::kOutOfMemory;
  HRESULT status = getRuntimeInfo(nullptr, name.Terminated(), nullptr, 0, 0,
                                  directory.As<wchar_t>(), directoryLength, &directoryLength,
                                  version.As<wchar_t>(), versionLength, &versionLength);
  return status == S_OK ? RuntimeAnswer::kAccepted : RuntimeAnswer::kRejected;
}

void AppendHex4(WideString& text, WORD value) {
  constexpr wchar_t kDigits[] = L"0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) text.Append(kDigits[(value >> shift) & 0xF]);
}

// "\StringFileInfo\llllcccc\FileVersion" for one translation entry.
WideString FileVersionSubBlock(WORD language, WORD codePage) {
  WideString name(kStringFileInfo);
  AppendHex4(name, language);
  AppendHex4(name, codePage);
  name.Append(kFileVersion);
  return name;
}

// How many bytes of the version block lie at and after `at`: 0 outside it. What the resource
// claims is never trusted to stay inside the block.
DWORD BytesInBlock(const void* at, const HeapBlock& block, DWORD blockBytes) {
  const BYTE* start = block.As<BYTE>();
  const BYTE* position = static_cast<const BYTE*>(at);
  if (position == nullptr || position < start || position >= start + blockBytes) return 0;
  return static_cast<DWORD>(start + blockBytes - position);
}

// Through the ANSI code page and back, so the version reads as the code page renders it.
WideString ThroughCodePage(const WideString& text) {
  if (text.Failed()) return WideString::Failure();
  NarrowString narrow;
  if (!narrow.AppendConverted(text.Terminated(), text.Length())) return WideString();
  return narrow.ToWide();
}

void CutAtThirdDot(WideString& version) {
  int32_t dot = -1;
  for (int dots = 0; dots < 3; ++dots) {
    dot = version.Find(L'.', dot + 1);
    if (dot == WideString::kNotFound) return;
  }
  version.Truncate(dot);
}

WideString VersionFromBlock(const HeapBlock& block, DWORD blockBytes, VersionSource& source) {
  void* translations = nullptr;
  UINT translationBytes = 0;
  source.outcome = VersionSource::kNoTranslation;
  if (!VerQueryValueW(block.As<void>(), kTranslation.units, &translations, &translationBytes) ||
      translationBytes < 4) {
    return WideString();
  }
  source.outcome = VersionSource::kNoFileVersion;
  DWORD available = BytesInBlock(translations, block, blockBytes);
  UINT entryCount = (translationBytes < available ? translationBytes : available) / 4;
  const WORD* entries = static_cast<const WORD*>(translations);
  for (UINT i = 0; i < entryCount; ++i) {
    WideString subBlock = FileVersionSubBlock(entries[2 * i], entries[2 * i + 1]);
    if (subBlock.Failed()) return WideString::Failure();
    void* value = nullptr;
    UINT valueLength = 0;
    if (!VerQueryValueW(block.As<void>(), subBlock.Terminated(), &value, &valueLength)) continue;
    int32_t capacity = static_cast<int32_t>(BytesInBlock(value, block, blockBytes) / 2);
    WideString text = WideString::UpToFirstNul(static_cast<const wchar_t*>(value), capacity);
    WideString version = ThroughCodePage(text);
    bool converted = text.IsEmpty() || !version.IsEmpty() || version.Failed();
    source = {converted ? VersionSource::kFound : VersionSource::kConversionFailed,
              entries[2 * i], entries[2 * i + 1]};
    CutAtThirdDot(version);
    return version;
  }
  return WideString();
}

// A version block is a tree of nodes: a 16-bit length, a 16-bit value length, a 16-bit type,
// a terminated key, then the value and the children, each at a 32-bit boundary. The version
// API follows the lengths the file claims with no bound of its own, so the levels that the
// queries reach (\StringFileInfo\llllcccc\FileVersion) are walked once, bounded, first.
constexpr DWORD kNodeHeaderBytes = 6;
constexpr int kQueriedLevels = 3;

DWORD AlignedToDword(DWORD offset) { return (offset + 3) & ~DWORD{3}; }

// Just past the terminator of the key of the node at `node`, or 0 when it does not end before
// `end`. Offsets are in bytes from the block's start and always even.
DWORD KeyEnd(const WORD* words, DWORD node, DWORD end) {
  for (DWORD at = node + kNodeHeaderBytes; at + 2 <= end; at += 2) {
    if (words[at / 2] == 0) return at + 2;
  }
  return 0;
}

// The node at `node` lies within its parent, which ends at `end`, and so do `levels` levels of
// its children within it.
bool IsBoundedNode(const WORD* words, DWORD node, DWORD end, int levels) {
  DWORD length = words[node / 2];
  if (length > end - node) return false;
  DWORD nodeEnd = node + length;
  DWORD keyEnd = KeyEnd(words, node, nodeEnd);
  if (keyEnd == 0) return false;
  if (levels == 0) return true;
  DWORD valueBytes = words[node / 2 + 1] * (words[node / 2 + 2] != 0 ? 2u : 1u);
  DWORD child = AlignedToDword(AlignedToDword(keyEnd) + valueBytes);
  while (child < nodeEnd) {
    if (nodeEnd - child < 2) return false;
    // A length of 0 ends the list for the version API, once it has compared that key.
    if (words[child / 2] == 0) return KeyEnd(words, child, nodeEnd) != 0;
    if (!IsBoundedNode(words, child, nodeEnd, levels - 1)) return false;
    child = AlignedToDword(child + words[child / 2]);
  }
  return true;
}

bool IsBoundedBlock(const HeapBlock& block, DWORD blockBytes) {
  const WORD* words = block.As<WORD>();
  // A root of any other type is read by the version API as the 16-bit layout.
  if (blockBytes < kNodeHeaderBytes || words[2] > 1) return false;
  return IsBoundedNode(words, 0, blockBytes, kQueriedLevels);
}

WideString ReadVersionResource(const WideString& path, VersionSource& source) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.Terminated(), &handle);
  if (size == 0) return WideString();
  // Zeroed: a resource shorter than its own length leaves the rest of the block unwritten, and
  // what the heap held there must not become part of the version.
  HeapBlock block(size, HeapBlock::kZeroed);
  if (!block) return WideString::Failure();
  source.outcome = VersionSource::kUnreadable;
  if (!GetFileVersionInfoW(path.Terminated(), handle, size, block.As<void>())) return WideString();
  source.outcome = VersionSource::kDamagedBlock;
  if (!IsBoundedBlock(block, size)) return WideString();
  return VersionFromBlock(block, size, source);
}

}  // namespace

FrameworkLocator::FrameworkLocator(LocatorObserver* observer) : observer_(observer) {
  hasRuntimeLoader_ = LoaderHasCorVersion(observer_);
  if (!hasRuntimeLoader_) return;
  WideString root;
  if (ReadInstallRoot(root, observer_)) installRoot_ = std::move(root);
}

bool RuntimeLoaderPath(wchar_t (&path)[MAX_PATH]) {
  // A 32-bit process on 64-bit Windows is redirected to the 32-bit system directory.
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH - kRuntimeLoader.length) return false;
  for (int32_t i = 0; i <= kRuntimeLoader.length; ++i) path[length + i] = kRuntimeLoader.units[i];
  return true;
}

bool ReadInstallRoot(WideString& root, LocatorObserver* observer) {
  UniqueRegKey key;
  LONG openStatus = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFrameworkKey, 0, KEY_READ, key.Put());
  if (openStatus != ERROR_SUCCESS) {
    if (observer != nullptr) observer->OnInstallRoot(openStatus, 0, REG_NONE, 0, nullptr);
    return false;
  }
  wchar_t data[kInstallRootBytes / 2];
  DWORD size = kInstallRootBytes;
  // The type is asked only for an observer; the value is read as text whatever it is.
  DWORD type = REG_NONE;
  LONG status = RegQueryValueExW(key.Get(), kInstallRootValue, nullptr,
                                 observer != nullptr ? &type : nullptr,
                                 reinterpret_cast<BYTE*>(data), &size);
  key.Reset();
  bool read = status == ERROR_SUCCESS && size <= kInstallRootBytes;
  if (read) root = WideString::UpToFirstNul(data, static_cast<int32_t>(size / 2));
  if (observer != nullptr) observer->OnInstallRoot(openStatus, status, type, size, read ? &root : nullptr);
  return read;
}

RuntimeAnswer ProbeRuntimeVersion(const WideString& name) {
  ErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
  UniqueModule loader = LoadRuntimeLoader();
  if (!loader) return RuntimeAnswer::kRejected;
  auto getRuntimeInfo =
      FindExport<GetRequestedRuntimeInfoFunction>(loader, "GetRequestedRuntimeInfo");
  if (getRuntimeInfo == nullptr) return RuntimeAnswer::kRejected;
  return AskRuntimeLoader(getRuntimeInfo, name);
}

WideString ReadFileVersion(const WideString& path, LocatorObserver* observer) {
  WideString instead;
  if (observer != nullptr && observer->ReadVersionInstead(path, instead)) return instead;
  VersionSource source = {VersionSource::kNoVersionInfo, 0, 0};
  WideString version = ReadVersionResource(path, source);
  if (observer != nullptr && !version.Failed()) observer->OnRuntimeVersion(path, source, version);
  return version;
}

WideString FrameworkLocator::PathInRoot(WideLiteral name) const {
  WideString path = installRoot_.Copy();
  if (!path.IsEmpty() && !path.EndsWith(L'\\')) path.Append(L'\\');
  path.Append(name);
  return path;
}

WideString FrameworkLocator::PathInRoot(const WideString& name) const {
  WideString path = PathInRoot(WideLiteral(L""));
  path.Append(name);
  return path;
}

WideStringList FrameworkLocator::ListSubdirectoryNames() const {
  WideStringList names;
  if (!hasRuntimeLoader_ || installRoot_.IsEmpty()) return names;
  WideString pattern = PathInRoot(WideLiteral(L"*"));
  if (pattern.Failed()) {
    names.Fail();
    return names;
  }
  WIN32_FIND_DATAW entry;
  SecureZeroMemory(&entry, sizeof entry);  // not `= {}`: clang makes that a memset call
  UniqueFind search(FindFirstFileW(pattern.Terminated(), &entry));
  if (!search) return names;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      names.Append(WideString::UpToFirstNul(entry.cFileName, MAX_PATH));
      if (names.Failed()) break;
    }
  } while (FindNextFileW(search.Get(), &entry));
  return names;
}

WideString FrameworkLocator::ReadRuntimeVersion(const WideString& name) const {
  if (installRoot_.IsEmpty()) return WideString();
  WideString path = PathInRoot(name);
  path.Append(kMscorlib);
  if (path.Failed()) return WideString::Failure();
  return ReadFileVersion(path, observer_);
}

void FrameworkListing::Append(WideString directory, WideString version) {
  versions_.Append(std::move(version));
  directories_.Append(std::move(directory));
}

FrameworkListing FrameworkLocator::ListFrameworkDirectories() const {
  FrameworkListing listing;
  WideStringList names = ListSubdirectoryNames();
  if (names.Failed()) {
    listing.Fail();
    return listing;
  }
  for (int32_t i = 0; i < names.Count(); ++i) {
    const WideString& name = names.At(i);
    RuntimeAnswer answer = ProbeRuntimeVersion(name);
    if (observer_ != nullptr) observer_->OnProbe(name, answer);
    if (answer == RuntimeAnswer::kOutOfMemory) {
      listing.Fail();
      return listing;
    }
    if (answer == RuntimeAnswer::kRejected) continue;
    WideString version = ReadRuntimeVersion(name);
    listing.Append(PathInRoot(name), std::move(version));
    // Out of memory: stop before the next probe loads anything.
    if (listing.Failed()) return listing;
  }
  return listing;
}

FrameworkChoice ChooseExactVersion(const FrameworkListing& listing, const WideString& requiredVersion) {
  if (listing.Failed() || requiredVersion.Failed()) return {FrameworkChoice::kOutOfMemory, -1};
  for (int32_t i = 0; i < listing.Count(); ++i) {
    if (listing.Version(i).Equals(requiredVersion)) return {FrameworkChoice::kExact, i};
  }
  return {FrameworkChoice::kNone, -1};
}

FrameworkChoice ChooseNewestVersion(const FrameworkListing& listing) {
  if (listing.Failed()) return {FrameworkChoice::kOutOfMemory, -1};
  int32_t newest = -1;
  for (int32_t i = 0; i < listing.Count(); ++i) {
    // Only a strictly higher version replaces the best, but anything replaces an empty one.
    if (newest < 0 || listing.Version(newest).IsEmpty() ||
        listing.Version(newest).CompareCodeUnits(listing.Version(i)) < 0) {
      newest = i;
    }
  }
  return {newest < 0 ? FrameworkChoice::kNone : FrameworkChoice::kNewest, newest};
}

FrameworkChoice ChooseFramework(const FrameworkListing& listing, const WideString& requiredVersion) {
  FrameworkChoice exact = ChooseExactVersion(listing, requiredVersion);
  return exact.reason == FrameworkChoice::kNone ? ChooseNewestVersion(listing) : exact;
}

namespace {

WideString ChosenDirectory(const FrameworkListing& listing, const FrameworkChoice& choice) {
  if (choice.reason == FrameworkChoice::kOutOfMemory) return WideString::Failure();
  return choice.index < 0 ? WideString() : listing.Directory(choice.index).Copy();
}

}  // namespace

WideString FrameworkLocator::FindFrameworkDirectory(const WideString& requiredVersion) const {
  FrameworkListing listing = ListFrameworkDirectories();
  return ChosenDirectory(listing, ChooseExactVersion(listing, requiredVersion));
}

WideString FrameworkLocator::FindNewestFrameworkDirectory() const {
  FrameworkListing listing = ListFrameworkDirectories();
  return ChosenDirectory(listing, ChooseNewestVersion(listing));
}
