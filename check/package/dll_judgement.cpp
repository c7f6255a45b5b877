/*
 * Decides whether the DLLs of a package's managed actions can run, from the loader's answer, the
 * PE checksum and the image headers. DllQuestions gathers the work: Ask and AskInstalled queue
 * child calls, the owner runs those given by Calls(), and Judge turns the answers into findings.
 * Answers are matched to calls by index alone, so their order must be kept. The checksum travels
 * as a request and one record, like the cabinet's extraction, with WriteChecksum in the child and
 * ReadChecksum in the parent. Installed files are first brought into the private folder by
 * ExtractCall or CopyFailure.
 */
#include "package/dll_judgement.h"

#include <imagehlp.h>

#include <cstdint>
#include <vector>

#include "core/basics.h"
#include "core/child_process.h"
#include "core/child_requests.h"
#include "core/file_view.h"
#include "core/library_load.h"
#include "core/path_form.h"
#include "core/pe_image.h"
#include "core/text_bridge.h"
#include "entry/entry.h"
#include "package/package_model.h"
#include "platform/handles.h"

ChildCall ChecksumCall(const std::wstring& path) {
  return {kChecksumRequest, {path}, L"", kChecksumTimeLimit};
}

// A child that gave no answer counts as damage, told with its fate. An unread or unset checksum is
// no evidence against the DLL and gives an empty text.
std::wstring ChecksumDamage(const ChecksumRead& checksum) {
  if (checksum.result == ChecksumRead::kNoAnswer) {
    return L"CheckSumMappedFile, given its bytes in a process of its own, " +
           ChildFate(checksum.child, kChecksumTimeLimit) + L": the DLL is damaged";
  }
  if (checksum.result != ChecksumRead::kDiffers) return L"";
  return L"its PE checksum 0x" + Hex(checksum.header, 8) + L" does not match its bytes (0x" +
         Hex(checksum.computed, 8) + L"): the DLL is damaged";
}

// Both sums travel as decimal text: header 0x1234 and computed 0x5678 become "differs", "4660",
// "22136". ReadChecksum parses them in base 10, so the two must change together. kNoAnswer writes
// no record.
Answer WriteChecksum(const ChecksumRead& checksum) {
  Answer answer;
  switch (checksum.result) {
    case ChecksumRead::kUnread: answer.Add({L"unread"}); break;
    case ChecksumRead::kUnset: answer.Add({L"unset"}); break;
    case ChecksumRead::kMatches: answer.Add({L"matches"}); break;
    case ChecksumRead::kDiffers:
      answer.Add({L"differs", std::to_wstring(checksum.header), std::to_wstring(checksum.computed)});
      break;
    case ChecksumRead::kNoAnswer: break;
  }
  return answer;
}

ChecksumRead ReadChecksum(const ChildAnswer& child) {
  EndIfEndedFromOutside(child);
  ChecksumRead checksum;
  checksum.child = child;
  if (child.outcome != ChildAnswer::kAnswered) return checksum;
  const Record none;
  // Anything but exactly one record is read as an empty one, which matches no branch and is turned
  // into kEnded with the result still kNoAnswer.
  const Record& record = child.records.size() == 1 ? child.records[0] : none;
  if (record == Record{L"unread"}) {
    checksum.result = ChecksumRead::kUnread;
  } else if (record == Record{L"unset"}) {
    checksum.result = ChecksumRead::kUnset;
  } else if (record == Record{L"matches"}) {
    checksum.result = ChecksumRead::kMatches;
  } else if (record.size() == 3 && record[0] == L"differs") {
    checksum.result = ChecksumRead::kDiffers;
    checksum.header = static_cast<DWORD>(std::wcstoul(record[1].c_str(), nullptr, 10));
    checksum.computed = static_cast<DWORD>(std::wcstoul(record[2].c_str(), nullptr, 10));
  } else {
    checksum.child.outcome = ChildAnswer::kEnded;  // not an answer this request gives
  }
  return checksum;
}

Answer AnswerChecksum(const std::vector<std::wstring>& arguments) {
  // The conditions below run in order: a null view never reaches CheckSumMappedFile, and that call
  // fills `header` and `computed` before they are compared. A zero header is tested before
  // equality, so a DLL without a checksum is not told as differing.
  ChecksumRead checksum;
  if (arguments.size() != 1) return Answer();
  FileView file(arguments[0]);
  // CheckSumMappedFile only reads, whatever its signature says.
  checksum.result =
      file.Data() == nullptr ||
              CheckSumMappedFile(const_cast<unsigned char*>(file.Data()),
                                 static_cast<DWORD>(file.Size()), &checksum.header,
                                 &checksum.computed) == nullptr
          ? ChecksumRead::kUnread
      : checksum.header == 0                  ? ChecksumRead::kUnset
      : checksum.header == checksum.computed ? ChecksumRead::kMatches
                                              : ChecksumRead::kDiffers;
  return WriteChecksum(checksum);
}

namespace {

// Why a DLL cannot run, or empty: the loader's answer first (for this process's architecture),
// then the checksum's.
std::wstring DllFault(const ChildAnswer* load, const ChildAnswer& checksum) {
  // `load` is null for a DLL of another architecture, which was not loaded here; its verdict rests
  // on the checksum alone. A loader fault returns at once, so a DLL gets one reason, not two.
  if (load != nullptr) {
    LibraryLoad loaded = ReadLibraryLoad(*load);
    if (loaded.result == LibraryLoad::kRefused) {
      return L"the loader refuses it (LoadLibraryW: error " + std::to_wstring(loaded.error) +
             L"), so the action fails wherever it runs";
    }
    if (loaded.result == LibraryLoad::kMissing)
      return L"loaded, it gives no LaunchDotNetCustomAction to GetProcAddress";
    if (loaded.result == LibraryLoad::kNoAnswer)
      return L"the process that loaded it " + ChildFate(loaded.child, kLoadTimeLimit);
  }
  return ChecksumDamage(ReadChecksum(checksum));
}

// Why the cabinet gave no file to judge, or empty.
std::wstring ExtractFailure(const CabinetExtract& extract, const std::wstring& cabinet,
                            DWORD timeLimit) {
  // Each text starts with its verb because AskInstalled puts the file's name before it and the
  // consequence after it: "its DLL, the installed file X, is not in the cabinet Y, so it was not
  // given to the loader".
  switch (extract.result) {
    case CabinetExtract::kExtracted: return L"";
    case CabinetExtract::kAbsent: return L"is not in the cabinet " + cabinet;
    case CabinetExtract::kTooLarge:
      return L"is larger in the cabinet " + cabinet + L" than the tool reads";
    case CabinetExtract::kCut:
      return L"comes out of the cabinet " + cabinet + L" cut short (" +
             std::to_wstring(extract.size) + L" bytes written, fewer than the cabinet says)";
    case CabinetExtract::kFailed:
      return L"could not be taken out of the cabinet " + cabinet +
             L" (SetupIterateCabinetW: error " + std::to_wstring(extract.error) + L")";
    case CabinetExtract::kNoAnswer: break;
  }
  return L"could not be taken out of the cabinet " + cabinet + L": the process reading it " +
         ChildFate(extract.child, timeLimit);
}

// Why the uncompressed source gave no copy to judge, or empty. The file is hostile: a link or a
// device is not followed, and no more of it is read than the copy holds.
std::wstring CopyFailure(const std::wstring& source, const std::wstring& destination) {
  std::wstring at = L" its uncompressed source " + Quoted(source);
  // The flag opens a link itself instead of its target, so the attribute check below can see and
  // refuse it. Sharing only reads keeps others from writing the file while it is copied.
  UniqueFile from(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!from) {
    return L"could not be opened at" + at + L" (CreateFileW: error " +
           std::to_wstring(GetLastError()) + L")";
  }
  BY_HANDLE_FILE_INFORMATION facts;
  // The handle's type is tested first, so a pipe or device is turned away before its file
  // information is asked for.
  if (GetFileType(from.Get()) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(from.Get(), &facts) ||
      (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return L"is no plain file at" + at;
  }
  uint64_t size = static_cast<uint64_t>(facts.nFileSizeHigh) << 32 | facts.nFileSizeLow;
  // The cap is inclusive: a file of exactly kBinaryCap bytes is still copied.
  if (size > kBinaryCap) return L"is larger at" + at + L" than the tool reads";
  // CREATE_NEW fails on an existing file, so a copy never replaces another. The handle shares
  // nothing, so it must be closed, as it is on return, before the copy can be inspected or loaded.
  UniqueFile to(CreateFileW(destination.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY, nullptr));
  if (!to) {
    return L"could not be copied from" + at + L" to the tool's private folder (CreateFileW: error " +
           std::to_wstring(GetLastError()) + L")";
  }
  std::vector<char> chunk(65536);
  // Reads are bounded by the size taken above: 150000 bytes go in pieces of 65536, 65536 and
  // 18928. An empty file skips the loop and leaves an empty copy with no failure.
  for (uint64_t copied = 0; copied < size;) {
    DWORD wanted = static_cast<DWORD>(size - copied < chunk.size() ? size - copied : chunk.size());
    DWORD read = 0;
    // A successful read of zero bytes is the end of the file before `size` was reached; without
    // this test the loop would never finish.
    if (!ReadFile(from.Get(), chunk.data(), wanted, &read, nullptr) || read == 0) {
      return L"comes out of" + at + L" cut short (" + std::to_wstring(copied) + L" of " +
             std::to_wstring(size) + L" bytes read)";
    }
    if (!WriteAll(to.Get(), chunk.data(), read))
      return L"could not be copied from" + at + L" to the tool's private folder";
    copied += read;
  }
  return L"";
}

}  // namespace

DllQuestions::DllQuestions(const std::wstring& package, const std::wstring& folder,
                           DWORD timeLimit)
    : package_(package), folder_(folder), timeLimit_(timeLimit) {}

// Each call adds a question, so each action gets its own finding, but only the first for a path
// queues children. That first call's `load` therefore decides for all later ones.
void DllQuestions::Ask(const std::wstring& action, const std::wstring& what,
                       const std::wstring& path, bool load) {
  questions_.push_back({action, what, path});
  if (copies_.count(path)) return;
  // The indexes point into calls_. If the first path is loaded, it gets load 0 and checksum 1; a
  // second path that is not loaded gets npos and checksum 2.
  Copy copy{std::wstring::npos, 0};
  if (load) {
    copy.load = calls_.size();
    calls_.push_back(LoadCall(path, Widen(kEntryPointName)));
  }
  copy.checksum = calls_.size();
  calls_.push_back(ChecksumCall(path));
  copies_[path] = copy;
}

void DllQuestions::AskInstalled(const std::wstring& action, const std::wstring& file,
                                const InstalledSource& source, Findings& findings) {
  std::wstring what = L"the installed file " + file;
  std::wstring beside = FolderOf(package_);
  // Without a private folder nothing can be written. The package's own folder matters only when
  // the bytes are in a cabinet beside it, so its absence is no obstacle to an embedded or
  // uncompressed source.
  if (folder_.empty() || (source.file.empty() && source.copy.empty() && beside.empty())) {
    findings.Add(L"CUST2506", action, L"",
                 L"its DLL, " + what + L", could not be taken out: the tool has no private "
                 L"folder for it, so it was not given to the loader");
    return;
  }
  // The outcome is kept by File key, failures included: a second action on the same file gets its
  // finding without another extraction.
  auto copy = extracts_.find(file);
  if (copy == extracts_.end()) {
    // File keys are the cabinet's names, not the tool's: the copy is named by the tool.
    std::wstring path = folder_ + L"file" + std::to_wstring(extracts_.size()) + L".dll";
    std::wstring from = source.copy.empty() ? beside + source.cabinet : source.copy;
    // An uncompressed source is copied in this process; a cabinet is read in a child that is
    // waited for here, because the headers are inspected next.
    std::wstring failure =
        !source.file.empty()
            ? CopyFailure(source.file, path)
            : ExtractFailure(ReadCabinetExtract(RunChildren(
                                 {ExtractCall(from, file, path, timeLimit_)}, 1)[0]),
                             source.cabinet, timeLimit_);
    copy = extracts_.emplace(file, InstalledCopy{failure, path}).first;
  }
  const std::wstring& path = copy->second.path;
  const std::wstring& failure = copy->second.failure;
  if (!failure.empty()) {
    findings.Add(L"CUST2506", action, L"",
                 L"its DLL, " + what + L", " + failure + L", so it was not given to the loader");
    return;
  }
  ImageFacts facts;
  {
    FileView view(path);
    facts = InspectImage(view.Data(), view.Size(), kEntryPointName);
  }
  // Bytes that are no image also go to the loader, whose refusal becomes the finding. An image for
  // another machine cannot be loaded here, so its headers must show a DLL with the export; if they
  // do, only its checksum is asked.
  bool load = !facts.isImage || facts.machine == kOwnMachine;
  if (!load && !(facts.isDll && facts.hasExport)) {
    findings.Add(L"CUST2116", action, L"",
                 what + L" cannot run: it is not a DLL that exports LaunchDotNetCustomAction");
    return;
  }
  Ask(action, what, path, load);
}

// Needs one answer for each of Calls(), in the same order, since the stored indexes are used
// unchecked. Two actions that share a DLL read the same answers and each get a finding.
void DllQuestions::Judge(const std::vector<ChildAnswer>& answers, Findings& findings) const {
  for (const Question& question : questions_) {
    const Copy& copy = copies_.at(question.path);
    std::wstring fault = DllFault(copy.load == std::wstring::npos ? nullptr : &answers[copy.load],
                                  answers[copy.checksum]);
    if (!fault.empty())
      findings.Add(L"CUST2116", question.action, L"", question.what + L" cannot run: " + fault);
  }
}
