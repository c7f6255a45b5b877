#pragma once

#include <windows.h>

#include "text/string_list.h"
#include "text/wide_string.h"

// The framework's key under HKEY_LOCAL_MACHINE, its value naming the install root, and the most
// bytes of that value the action reads: a longer one is not read at all.
constexpr wchar_t kFrameworkKey[] = L"SOFTWARE\\Microsoft\\.NETFramework";
constexpr wchar_t kInstallRootValue[] = L"InstallRoot";
constexpr DWORD kInstallRootBytes = 512;
// The file in each framework directory whose version is the directory's runtime version.
constexpr WideLiteral kMscorlib = L"\\mscorlib.dll";

// What the runtime loader says of one subdirectory name.
enum class RuntimeAnswer { kRejected, kAccepted, kOutOfMemory };

// Where a runtime version came from, or why it is empty.
struct VersionSource {
  enum Outcome {
    kNoVersionInfo,     // no file, or no version resource
    kUnreadable,        // the version information could not be read
    kDamagedBlock,      // its nodes do not lie within one another
    kNoTranslation,     // no whole translation entry
    kNoFileVersion,     // no translation has a FileVersion string
    kConversionFailed,  // the code-page round trip failed
    kFound,             // from the translation below, possibly empty
  };
  Outcome outcome;
  WORD language;
  WORD codePage;
};

// What the locator meets on its way, for a caller that has to tell why it chose what it chose
// (the check tool). The custom action passes none and is told nothing.
class LocatorObserver {
 public:
  virtual void OnRuntimeLoader(bool loaded, bool hasCorVersion) = 0;
  // The key's status, the value's status, its type and size in bytes; `root` when it was read.
  virtual void OnInstallRoot(LONG openStatus, LONG queryStatus, DWORD type, DWORD bytes,
                             const WideString* root) = 0;
  virtual void OnProbe(const WideString& name, RuntimeAnswer answer) = 0;
  virtual void OnRuntimeVersion(const WideString& path, const VersionSource& source,
                                const WideString& version) = 0;
  // Asked before the version API reads `path`: an observer that makes the same read itself (in a
  // process that may die there) gives its result in `version` and returns true, and the locator
  // then makes no call of its own.
  virtual bool ReadVersionInstead(const WideString& /*path*/, WideString& /*version*/) {
    return false;
  }

 protected:
  ~LocatorObserver() = default;
};

// The framework directories the runtime loader accepted, in listing order, each with the runtime
// version of its mscorlib.dll (empty when it has none).
class FrameworkListing {
 public:
  bool Failed() const { return versions_.Failed() || directories_.Failed(); }
  int32_t Count() const { return directories_.Count(); }
  const WideString& Directory(int32_t index) const { return directories_.At(index); }
  const WideString& Version(int32_t index) const { return versions_.At(index); }

  void Append(WideString directory, WideString version);
  void Fail() { versions_.Fail(); }

 private:
  WideStringList versions_;
  WideStringList directories_;
};

// Which entry of a listing a choice took, and why.
struct FrameworkChoice {
  enum Reason {
    kExact,        // its version is the required one, code unit for code unit; the first such
    kNewest,       // no exact match: the highest version by code units; the first of equals
    kNone,         // nothing listed (for an exact choice: nothing matched)
    kOutOfMemory,  // the listing or the required version failed
  };
  Reason reason;
  int32_t index;  // the entry, for kExact and kNewest
};

// The choices, as pure functions over a listing.
FrameworkChoice ChooseExactVersion(const FrameworkListing& listing, const WideString& requiredVersion);
FrameworkChoice ChooseNewestVersion(const FrameworkListing& listing);
// The exact match, else the newest, over one listing.
FrameworkChoice ChooseFramework(const FrameworkListing& listing, const WideString& requiredVersion);

// Finds the .NET Framework directories and chooses one. Everything is read from the machine
// when asked; nothing is kept between queries.
class FrameworkLocator {
 public:
  explicit FrameworkLocator(LocatorObserver* observer = nullptr);
  FrameworkLocator(const FrameworkLocator&) = delete;
  FrameworkLocator& operator=(const FrameworkLocator&) = delete;

  // True when construction ran out of memory; the call must then end before any side effect.
  bool Failed() const { return installRoot_.Failed(); }
  // The runtime loader loads from the system directory and exports GetCORVersion.
  bool HasRuntimeLoader() const { return hasRuntimeLoader_; }
  // Empty when it was not read, or was read empty.
  const WideString& InstallRoot() const { return installRoot_; }

  // Each lists the directories anew, then chooses.
  WideString FindFrameworkDirectory(const WideString& requiredVersion) const;
  WideString FindNewestFrameworkDirectory() const;
  FrameworkListing ListFrameworkDirectories() const;
  WideStringList ListSubdirectoryNames() const;
  WideString ReadRuntimeVersion(const WideString& name) const;
  // The root, a backslash unless it ends in one, then `name`: a subdirectory's path.
  WideString PathInRoot(const WideString& name) const;

 private:
  LocatorObserver* observer_;
  WideString installRoot_;
  bool hasRuntimeLoader_ = false;

  WideString PathInRoot(WideLiteral name) const;
};

bool ReadInstallRoot(WideString& root, LocatorObserver* observer = nullptr);
RuntimeAnswer ProbeRuntimeVersion(const WideString& name);
WideString ReadFileVersion(const WideString& path, LocatorObserver* observer = nullptr);
// The runtime loader's full path in the system directory; false when it does not fit.
bool RuntimeLoaderPath(wchar_t (&path)[MAX_PATH]);
