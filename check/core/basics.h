#pragma once

// The small things every room of the tool says the same way: the installer's terms it tests
// for, hexadecimal, prefixes, lower-casing, UTF-16 from bytes, and writing a file whole.

#include <windows.h>

#include <msidefs.h>
#include <stdint.h>

#include <string>

// A deferred, rollback or commit action: the engine runs it from the script, not at its place.
inline bool IsInScript(int customActionType) {
  return (customActionType & msidbCustomActionTypeInScript) != 0;
}

// The standard actions that cost the package, in the order a sequence runs them.
constexpr const wchar_t* kCostingActions[] = {L"CostInitialize", L"FileCost", L"CostFinalize"};

inline bool IsCostingAction(const std::wstring& action) {
  for (const wchar_t* costing : kCostingActions) {
    if (action == costing) return true;
  }
  return false;
}

// `digits` hexadecimal digits of `value`: lower-case, as the tool writes codes, addresses and hashes.
inline std::wstring Hex(uint64_t value, int digits) {
  std::wstring text;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += L"0123456789abcdef"[(value >> shift) & 0xF];
  return text;
}
// Upper-case, as a code point is written (U+00E9).
inline std::wstring UpperHex(uint64_t value, int digits) {
  std::wstring text;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += L"0123456789ABCDEF"[(value >> shift) & 0xF];
  return text;
}

inline bool StartsWith(const std::wstring& text, const std::wstring& start) {
  return text.compare(0, start.size(), start) == 0;
}

// A to Z only, whatever the locale: for words the tool itself defines or looks for.
inline std::wstring AsciiLowered(std::wstring text) {
  for (wchar_t& unit : text) {
    if (unit >= L'A' && unit <= L'Z') unit = static_cast<wchar_t>(unit - L'A' + L'a');
  }
  return text;
}
// Every letter, as Windows lowers text it compares without case (file and folder names).
inline std::wstring Lowered(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// UTF-16 units from `bytes`, little- or big-endian; any unit, a lone surrogate too, as it is. An
// odd last byte is no unit.
inline std::wstring Utf16Units(const char* bytes, size_t size, bool bigEndian) {
  std::wstring text(size / 2, L'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char first = static_cast<unsigned char>(bytes[2 * i]);
    unsigned char second = static_cast<unsigned char>(bytes[2 * i + 1]);
    text[i] = static_cast<wchar_t>(bigEndian ? first << 8 | second : second << 8 | first);
  }
  return text;
}

// All of `bytes` to `file`, or false: a short write is a failure too.
inline bool WriteAll(HANDLE file, const void* bytes, DWORD size) {
  DWORD written = 0;
  return WriteFile(file, bytes, size, &written, nullptr) && written == size;
}
