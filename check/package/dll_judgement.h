#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Why the DLL at `path` is damaged, or empty: a PE checksum that is set and does not match its
// bytes, as the platform's CheckSumMappedFile computes it. The call is made in a disposable
// child, so a crash in it on hostile bytes is the DLL's fault, told as such.
std::wstring ChecksumDamage(const std::wstring& path);

// The limit for one checksum: linear in the file, which is far below the Binary cap.
constexpr DWORD kChecksumTimeLimit = 10000;

// The child's side: the argument is the DLL's path.
std::wstring AnswerChecksum(const std::vector<std::wstring>& arguments);
constexpr wchar_t kChecksumRequest[] = L"checksum";
