#include "package/cabinet_extract.h"

#include <setupapi.h>

#include <cwchar>

#include "package/package_model.h"

namespace {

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
    if (wanted.seen || wanted.name != file->NameInCabinet) return FILEOP_SKIP;
    wanted.seen = true;
    wanted.size = file->FileSize;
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
  if (notification == SPFILENOTIFY_NEEDNEWCABINET) return ERROR_FILE_NOT_FOUND;
  return NO_ERROR;
}

}  // namespace

CabinetExtract ExtractInChild(const std::wstring& cabinet, const std::wstring& name,
                              const std::wstring& destination, DWORD timeLimit) {
  CabinetExtract extract;
  extract.child = RunChild(kCabinetExtractRequest, {cabinet, name, destination}, L"", timeLimit);
  if (extract.child.outcome != ChildAnswer::kAnswered) return extract;
  const std::wstring& text = extract.child.text;
  if (text == L"extracted") {
    extract.result = CabinetExtract::kExtracted;
  } else if (text == L"absent") {
    extract.result = CabinetExtract::kAbsent;
  } else if (text == L"too large") {
    extract.result = CabinetExtract::kTooLarge;
  } else if (text.rfind(L"cut ", 0) == 0) {
    extract.result = CabinetExtract::kCut;
    extract.size = std::wcstoull(text.c_str() + 4, nullptr, 10);
  } else if (text.rfind(L"failed ", 0) == 0) {
    extract.result = CabinetExtract::kFailed;
    extract.error = static_cast<DWORD>(std::wcstoul(text.c_str() + 7, nullptr, 10));
  } else {
    extract.child.outcome = ChildAnswer::kEnded;  // not an answer this request gives
  }
  return extract;
}

std::wstring AnswerCabinetExtract(const std::vector<std::wstring>& arguments) {
  if (arguments.size() != 3) return L"";
  Wanted wanted{arguments[1], arguments[2]};
  BOOL read = SetupIterateCabinetW(arguments[0].c_str(), 0, OnCabinetEvent, &wanted);
  DWORD error = read ? wanted.error : GetLastError();
  if (wanted.tooLarge) return L"too large";
  if (error != ERROR_SUCCESS) return L"failed " + std::to_wstring(error);
  if (!wanted.seen) return L"absent";
  // A reader that reports success must have written the file whole, as the cabinet gives its size.
  WIN32_FILE_ATTRIBUTE_DATA written;
  if (!GetFileAttributesExW(arguments[2].c_str(), GetFileExInfoStandard, &written))
    return L"failed " + std::to_wstring(GetLastError());
  uint64_t size = static_cast<uint64_t>(written.nFileSizeHigh) << 32 | written.nFileSizeLow;
  if (size != wanted.size) return L"cut " + std::to_wstring(size);
  return L"extracted";
}
