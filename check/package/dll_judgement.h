#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Why the DLL's bytes are damaged, or empty: a PE checksum that is set and does not match them,
// as the platform's CheckSumMappedFile computes it.
std::wstring ChecksumDamage(const std::vector<unsigned char>& dll);
