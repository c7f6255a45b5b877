#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/report.h"
#include "package/cabinet_extract.h"
#include "package/dll_copies.h"

// A DLL's PE checksum as the platform's CheckSumMappedFile computes it, in a disposable child, so
// that a crash in it on hostile bytes is the DLL's fault, told as such.
struct ChecksumRead {
  enum Result {
    kUnread,    // the platform gave no answer
    kUnset,     // 0 in the header: no checksum
    kMatches,
    kDiffers,   // `header` is not `computed`
    kNoAnswer,  // the child crashed, hung or could not start: `child` tells which
  };
  Result result = kNoAnswer;
  DWORD header = 0;
  DWORD computed = 0;
  ChildAnswer child;
};

// The call; its answer is read by ReadChecksum (core/child_requests.h).
ChildCall ChecksumCall(const std::wstring& path);
// Why the DLL is damaged, or empty: a checksum that is set and does not match its bytes.
std::wstring ChecksumDamage(const ChecksumRead& checksum);

// The limit for one checksum: linear in the file, which is far below the Binary cap.
constexpr DWORD kChecksumTimeLimit = 10000;

// The child's side: the argument is the DLL's path.
Answer AnswerChecksum(const std::vector<std::wstring>& arguments);
constexpr wchar_t kChecksumRequest[] = L"checksum";

// An installed file taken out of its cabinet or copied from its source into the private folder;
// `failure` says why it was not, or is empty.
struct InstalledCopy {
  std::wstring failure;
  std::wstring path;
};

// What the walk asks of the private copies of the package's DLLs, each copy once for all the
// actions that use it: the loader's verdict and the checksum's, by children that run beside the
// scenarios' walks.
class DllQuestions {
 public:
  // `folder` is the tool's private folder, empty when there is none.
  DllQuestions(const std::wstring& package, const std::wstring& folder, DWORD timeLimit);

  // A copy of the action's DLL: loaded with `load`, and its checksum checked.
  void Ask(const std::wstring& action, const std::wstring& what, const std::wstring& path,
           bool load);
  // An installed file, from its embedded cabinet's copy, the Media row's cabinet beside the
  // package or its uncompressed source: copied now, then asked as a copy is, or a DLL of another
  // architecture judged by its headers; a finding for what could not be done.
  void AskInstalled(const std::wstring& action, const std::wstring& file,
                    const InstalledSource& source,
                    Findings& findings);

  const std::vector<ChildCall>& Calls() const { return calls_; }
  // `answers` are those of Calls(), in their order: a finding for each action of a DLL that
  // cannot run.
  void Judge(const std::vector<ChildAnswer>& answers, Findings& findings) const;

 private:
  struct Copy {
    size_t load;      // its loader's call, or npos
    size_t checksum;  // its checksum's call
  };
  struct Question {
    std::wstring action;
    std::wstring what;
    std::wstring path;
  };

  std::wstring package_;
  std::wstring folder_;
  DWORD timeLimit_;
  std::map<std::wstring, Copy> copies_;             // by path
  std::map<std::wstring, InstalledCopy> extracts_;  // by installed file
  std::vector<Question> questions_;
  std::vector<ChildCall> calls_;
};
