#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "core/private_folder.h"
#include "core/report.h"
#include "package/cabinet_extract.h"

// Why the DLL at `path` is damaged, or empty: a PE checksum that is set and does not match its
// bytes, as the platform's CheckSumMappedFile computes it. The call is made in a disposable
// child, so a crash in it on hostile bytes is the DLL's fault, told as such.
std::wstring ChecksumDamage(const std::wstring& path);

// The limit for one checksum: linear in the file, which is far below the Binary cap.
constexpr DWORD kChecksumTimeLimit = 10000;

// The child's side: the argument is the DLL's path.
std::wstring AnswerChecksum(const std::vector<std::wstring>& arguments);
constexpr wchar_t kChecksumRequest[] = L"checksum";

// An installed file taken out of its cabinet or copied from its source into the private folder;
// `failure` says why it was not, or is empty.
struct InstalledCopy {
  std::wstring failure;
  std::wstring path;
};

// What the parent asks of the private copies, each asked once for all the actions that use it.
struct DllQuestions {
  std::wstring package;
  const PrivateFolder& folder;
  DWORD timeLimit;
  std::map<std::wstring, std::wstring> faults;     // by copy
  std::map<std::wstring, InstalledCopy> extracts;  // by installed file
};

// The copy's verdict, asked once for all its actions: the loader's (with `load`) and the
// checksum's; a finding for each action of a DLL that cannot run.
void JudgeDll(DllQuestions& asked, const std::wstring& action, const std::wstring& what,
              const std::wstring& path, bool load, Findings& findings);

// The walk's "installed" record (action, File key, the embedded cabinet's copy or empty, the
// Media row's cabinet, the uncompressed source or empty): the file taken out of its cabinet or
// copied from its source into the private folder, then judged.
void JudgeInstalled(const std::vector<std::wstring>& record, DllQuestions& asked,
                    Findings& findings);
