#pragma once

#include <map>
#include <string>

// Whether CreateFileW can take a path for its length alone, as the custom-action server calls
// it. msiexec is not long-path aware: without the \\?\ prefix the whole path must fit in
// MAX_PATH with its terminator, and with or without it each name must fit in what its volume
// allows.
struct PathLength {
  enum Verdict { kFits, kNameTooLong, kPathTooLong };
  Verdict verdict = kFits;
  bool lastName = false;  // the name that is too long is the file's own
  size_t length = 0;      // of the name that is too long, or of the whole path
  size_t limit = 0;
  std::wstring volume;    // the volume that gave the limit of a name; empty when none answered
  bool Fits() const { return verdict == kFits; }
};

// The longest name each volume allows, each volume asked once for one judgement: the call is
// slow, and one package's paths lie on one or two volumes.
class VolumeNameLimits {
 public:
  // 0 when the volume at `root` does not answer (not on this machine, or no root).
  size_t Of(const std::wstring& root);

 private:
  std::map<std::wstring, size_t> asked_;
};

// `full`: the path as GetFullPathNameW makes it absolute.
PathLength JudgePathLength(const std::wstring& full, VolumeNameLimits& limits);

// What is too long, for a report.
std::wstring PathLengthText(const PathLength& length);

// What to change to make it fit.
std::wstring PathLengthFix(const PathLength& length);
