#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "core/answer_records.h"
#include "core/report.h"

// The package verb: prints its report, its findings as `options` ask, and gives the exit status.
// Its engine work runs in a disposable child with a time limit (milliseconds).
int CheckPackage(const wchar_t* path, const ReportOptions& options, DWORD timeLimit);
constexpr DWORD kPackageTimeLimit = 60000;

// The package verb's engine work, in a disposable child: the walk of every scenario and the
// judgement of what they showed.
constexpr wchar_t kPackageRequest[] = L"package";

// What the child found: `error` when it could not walk the package, else the notes it prints,
// the verbose details, the findings and the summary of what was checked.
struct PackageVerdict {
  std::wstring error;
  std::vector<std::wstring> notes;
  std::vector<std::wstring> details;
  Findings findings;
  std::wstring checked;
};

// The child's side: PATH whole|without-assemblies|tables FOLDER TIME-LIMIT [AVOIDED...], where
// tables judges what the tables say without a walk. Its answer is
// read by ReadPackageVerdict (core/child_requests.h).
Answer AnswerPackageWalk(const std::vector<std::wstring>& arguments);
