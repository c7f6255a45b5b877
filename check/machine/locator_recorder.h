#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "framework/framework_locator.h"
#include "machine/version_read.h"

// What the locator meets while the machine verb lists, for the report: kept in the order met and
// by the path each event names, never matched to the listing by position. Each mscorlib.dll's
// version is read in a disposable child, so a resource that crashes the version API ends only
// the child.
class LocatorRecorder : public LocatorObserver {
 public:
  struct Probe {
    std::wstring name;
    RuntimeAnswer answer;
  };
  struct InstallRootRead {
    LONG openStatus = ERROR_SUCCESS;
    LONG queryStatus = ERROR_SUCCESS;
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    bool read = false;
  };

  void OnRuntimeLoader(bool loaded, bool hasCorVersion) override;
  void OnInstallRoot(LONG openStatus, LONG queryStatus, DWORD type, DWORD bytes,
                     const WideString* root) override;
  void OnProbe(const WideString& name, RuntimeAnswer answer) override;
  void OnRuntimeVersion(const WideString&, const VersionSource&, const WideString&) override {}
  bool ReadVersionInstead(const WideString& path, WideString& version) override;

  bool LoaderLoaded() const { return loaderLoaded_; }
  bool LoaderHasCorVersion() const { return hasCorVersion_; }
  const InstallRootRead& InstallRoot() const { return installRoot_; }
  const std::vector<Probe>& Probes() const { return probes_; }
  // The child's read of the file at `path`; null when the locator never read it.
  const VersionRead* VersionReadOf(const std::wstring& path) const;
  // The first file whose read ended the child: the action would die there.
  const std::wstring& FirstFatalVersionRead() const { return firstFatal_; }

 private:
  bool loaderLoaded_ = false;
  bool hasCorVersion_ = false;
  InstallRootRead installRoot_;
  std::vector<Probe> probes_;
  std::map<std::wstring, VersionRead> versionReads_;
  std::wstring firstFatal_;
};
