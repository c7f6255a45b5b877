#include "package/dll_judgement.h"

#include <imagehlp.h>

#include "core/text_bridge.h"

// 0 in the header means no checksum.
std::wstring ChecksumDamage(const std::vector<unsigned char>& dll) {
  DWORD header = 0;
  DWORD computed = 0;
  std::vector<unsigned char> copy(dll);
  if (CheckSumMappedFile(copy.data(), static_cast<DWORD>(copy.size()), &header, &computed) ==
      nullptr) {
    return L"";
  }
  if (header == 0 || header == computed) return L"";
  return L"its PE checksum 0x" + Hex(header, 8) + L" does not match its bytes (0x" +
         Hex(computed, 8) + L"): the DLL is damaged";
}

