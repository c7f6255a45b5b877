#pragma once

#include "text/string_list.h"
#include "text/wide_string.h"

// What the runtime loader says of one subdirectory name.
enum class RuntimeVerdict { kRejected, kAccepted, kOutOfMemory };

// Finds the .NET Framework directories and chooses one. Everything is read from the machine
// when asked; nothing is kept between queries.
class FrameworkLocator {
 public:
  FrameworkLocator();
  FrameworkLocator(const FrameworkLocator&) = delete;
  FrameworkLocator& operator=(const FrameworkLocator&) = delete;

  // True when construction ran out of memory; the call must then end before any side effect.
  bool Failed() const { return installRoot.Failed(); }

  WideString FindFrameworkDirectory(const WideString& requiredVersion) const;
  WideString FindNewestFrameworkDirectory() const;
  void ListFrameworkDirectories(WideStringList& versions, WideStringList& directories) const;
  WideStringList ListSubdirectoryNames() const;
  WideString ReadRuntimeVersion(const WideString& name) const;

  WideString installRoot;
  bool hasRuntimeLoader = false;

 private:
  // The root, a backslash unless it ends in one, then `name`.
  WideString PathInRoot(WideLiteral name) const;
  WideString PathInRoot(const WideString& name) const;
};

bool ReadInstallRoot(WideString& root);
RuntimeVerdict ProbeRuntimeVersion(const WideString& name);
WideString ReadFileVersion(const WideString& path);
