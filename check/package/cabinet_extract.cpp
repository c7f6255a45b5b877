/*
 * Takes one named file out of a cabinet with SetupIterateCabinetW and carries the outcome between
 * processes as text. ExtractCall packs the paths into a request; in the child,
 * AnswerCabinetExtract runs the reader through Extracted and writes one record; in the parent,
 * ReadCabinetExtract rebuilds the result from that record. WriteCabinetExtract and
 * ReadCabinetExtract must therefore agree on each record's words and fields. Extracted and
 * OnCabinetEvent share a Wanted, which gathers what the callback saw until the iteration ends.
 */
#include "package/cabinet_extract.h"

#include <setupapi.h>

#include <cwchar>

#include "core/child_requests.h"
#include "package/package_model.h"

namespace {

// The two strings are held by reference, so they must outlive the iteration; Extracted binds them
// to its arguments.
struct Wanted {
  const std::wstring& name;
  const std::wstring& destination;
  bool seen = false;
  bool tooLarge = false;
  DWORD size = 0;
  DWORD error = ERROR_SUCCESS;
};

// Only the wanted file is written, to the destination the tool chose; a cabinet that continues
// in another is not followed.
UINT CALLBACK OnCabinetEvent(PVOID context, UINT notification, UINT_PTR param1, UINT_PTR) {
  Wanted& wanted = *static_cast<Wanted*>(context);
  if (notification == SPFILENOTIFY_FILEINCABINET) {
    auto* file = reinterpret_cast<FILE_IN_CABINET_INFO_W*>(param1);
    // The name must match exactly, case included. A second file of the same name is skipped, so it
    // cannot overwrite the first.
    if (wanted.seen || wanted.name != file->NameInCabinet) return FILEOP_SKIP;
    wanted.seen = true;
    wanted.size = file->FileSize;
    // FullTargetName holds MAX_PATH characters with the closing null: a destination of 259
    // characters fits, one of 260 is skipped before the wcscpy.
    if (file->FileSize > kBinaryCap || wanted.destination.size() >= MAX_PATH) {
      wanted.tooLarge = file->FileSize > kBinaryCap;
      return FILEOP_SKIP;
    }
    wcscpy(file->FullTargetName, wanted.destination.c_str());
    return FILEOP_DOIT;
  }
  if (notification == SPFILENOTIFY_FILEEXTRACTED) {
    wanted.error = reinterpret_cast<FILEPATHS_W*>(param1)->Win32Error;
    return NO_ERROR;
  }
  // The error stops the iteration and comes back through GetLastError, so Extracted reports
  // kFailed unless the file was already found too large.
  if (notification == SPFILENOTIFY_NEEDNEWCABINET) return ERROR_FILE_NOT_FOUND;
  return NO_ERROR;
}

}  // namespace

ChildCall ExtractCall(const std::wstring& cabinet, const std::wstring& name,
                      const std::wstring& destination, DWORD timeLimit) {
  return {kCabinetExtractRequest, {cabinet, name, destination}, L"", timeLimit};
}

Answer WriteCabinetExtract(const CabinetExtract& extract) {
  Answer answer;
  switch (extract.result) {
    case CabinetExtract::kExtracted: answer.Add({L"extracted"}); break;
    case CabinetExtract::kAbsent: answer.Add({L"absent"}); break;
    case CabinetExtract::kTooLarge: answer.Add({L"too large"}); break;
    case CabinetExtract::kCut: answer.Add({L"cut", std::to_wstring(extract.size)}); break;
    case CabinetExtract::kFailed: answer.Add({L"failed", std::to_wstring(extract.error)}); break;
    case CabinetExtract::kNoAnswer: break;
  }
  return answer;
}

CabinetExtract ReadCabinetExtract(const ChildAnswer& child) {
  EndIfEndedFromOutside(child);
  CabinetExtract extract;
  extract.child = child;
  if (child.outcome != ChildAnswer::kAnswered) return extract;
  // No record, or more than one, counts as an empty record: it matches no branch below, so the
  // result stays kNoAnswer and the outcome becomes kEnded.
  const Record none;
  const Record& record = child.records.size() == 1 ? child.records[0] : none;
  if (record == Record{L"extracted"}) {
    extract.result = CabinetExtract::kExtracted;
  } else if (record == Record{L"absent"}) {
    extract.result = CabinetExtract::kAbsent;
  } else if (record == Record{L"too large"}) {
    extract.result = CabinetExtract::kTooLarge;
  } else if (record.size() == 2 && record[0] == L"cut") {
    extract.result = CabinetExtract::kCut;
    extract.size = std::wcstoull(record[1].c_str(), nullptr, 10);
  } else if (record.size() == 2 && record[0] == L"failed") {
    extract.result = CabinetExtract::kFailed;
    extract.error = static_cast<DWORD>(std::wcstoul(record[1].c_str(), nullptr, 10));
  } else {
    extract.child.outcome = ChildAnswer::kEnded;  // not an answer this request gives
  }
  return extract;
}

namespace {

// What the reader did with the wanted file.
CabinetExtract Extracted(const std::vector<std::wstring>& arguments) {
  CabinetExtract extract;
  Wanted wanted{arguments[1], arguments[2]};
  BOOL read = SetupIterateCabinetW(arguments[0].c_str(), 0, OnCabinetEvent, &wanted);
  DWORD error = read ? wanted.error : GetLastError();
  // The order matters: a skipped oversized file is told as such even when the iteration failed
  // later, and a failure comes before absence because a reader that stopped early may not have
  // reached the file.
  extract.result = wanted.tooLarge                ? CabinetExtract::kTooLarge
                   : error != ERROR_SUCCESS       ? CabinetExtract::kFailed
                   : !wanted.seen                 ? CabinetExtract::kAbsent
                                                  : CabinetExtract::kExtracted;
  extract.error = error;
  if (extract.result != CabinetExtract::kExtracted) return extract;
  // A reader that reports success must have written the file whole, as the cabinet gives its size.
  WIN32_FILE_ATTRIBUTE_DATA written;
  if (!GetFileAttributesExW(arguments[2].c_str(), GetFileExInfoStandard, &written)) {
    extract.result = CabinetExtract::kFailed;
    extract.error = GetLastError();
    return extract;
  }
  extract.size = static_cast<uint64_t>(written.nFileSizeHigh) << 32 | written.nFileSizeLow;
  if (extract.size != wanted.size) extract.result = CabinetExtract::kCut;
  return extract;
}

}  // namespace

Answer AnswerCabinetExtract(const std::vector<std::wstring>& arguments) {
  if (arguments.size() != 3) return Answer();
  return WriteCabinetExtract(Extracted(arguments));
}
