#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Why the DLL of a package would not run as a custom action, or empty: a checksum that is set
// and does not match its bytes.
std::wstring DllDamage(const std::vector<unsigned char>& dll, WORD machine,
                       const std::wstring& entry);
