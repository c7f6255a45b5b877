/*
 * Keeps what a framework search reports, so that it can be told afterwards. Version reads are
 * handed to a child process, and each result is kept under the file's path for a later lookup.
 */
#include "machine/locator_recorder.h"

#include "core/child_requests.h"
#include "core/fault.h"
#include "core/text_bridge.h"

void LocatorRecorder::OnRuntimeLoader(bool loaded, bool hasCorVersion) {
  loaderLoaded_ = loaded;
  hasCorVersion_ = hasCorVersion;
}

void LocatorRecorder::OnInstallRoot(LONG openStatus, LONG queryStatus, DWORD type, DWORD bytes,
                                    const WideString* root) {
  installRoot_ = {openStatus, queryStatus, type, bytes, root != nullptr};
}

void LocatorRecorder::OnProbe(const WideString& name, RuntimeAnswer answer) {
  probes_.push_back({ToStdString(name), answer});
}

bool LocatorRecorder::ReadVersionInstead(const WideString& path, WideString& version) {
  std::wstring file = ToStdString(path);
  VersionRead read = ReadVersionRead(RunChildren({VersionReadCall(file)}, 1)[0]);
  if (read.child.outcome == ChildAnswer::kNotStarted) {
    EndWithToolFault(ChildFate(read.child, kVersionTimeLimit));
  }
  // Later failures leave this alone, as the action would already have ended at the first.
  if (!read.answered && firstFatal_.empty()) firstFatal_ = file;
  version = ToWideString(read.version);
  versionReads_[file] = read;
  return true;
}

const VersionRead* LocatorRecorder::VersionReadOf(const std::wstring& path) const {
  auto found = versionReads_.find(path);
  // The pointer goes into the map, whose entries stay put when others are added.
  return found == versionReads_.end() ? nullptr : &found->second;
}
