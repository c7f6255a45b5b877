#include "package/dll_judgement.h"

#include <imagehlp.h>

#include "core/child_process.h"
#include "core/file_view.h"
#include "core/text_bridge.h"

std::wstring ChecksumDamage(const std::wstring& path) {
  ChildAnswer child = RunChild(kChecksumRequest, {path}, L"", kChecksumTimeLimit);
  const std::wstring& text = child.text;
  if (child.outcome != ChildAnswer::kAnswered) {
    return L"CheckSumMappedFile, given its bytes in a process of its own, " +
           ChildFate(child, kChecksumTimeLimit) + L": the DLL is damaged";
  }
  if (text.rfind(L"differs ", 0) != 0) return L"";
  size_t computed = text.find(L' ', 8);
  return L"its PE checksum 0x" + text.substr(8, computed - 8) + L" does not match its bytes (0x" +
         text.substr(computed + 1) + L"): the DLL is damaged";
}

// "differs HEADER COMPUTED" in hex, "unset" for 0 in the header (no checksum), "matches", or
// "unread" when the platform gives no answer.
std::wstring AnswerChecksum(const std::vector<std::wstring>& arguments) {
  if (arguments.size() != 1) return L"";
  FileView file(arguments[0]);
  DWORD header = 0;
  DWORD computed = 0;
  // CheckSumMappedFile only reads, whatever its signature says.
  if (file.Data() == nullptr ||
      CheckSumMappedFile(const_cast<unsigned char*>(file.Data()), static_cast<DWORD>(file.Size()),
                         &header, &computed) == nullptr) {
    return L"unread";
  }
  if (header == 0) return L"unset";
  if (header == computed) return L"matches";
  return L"differs " + Hex(header, 8) + L" " + Hex(computed, 8);
}
