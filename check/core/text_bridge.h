#pragma once

#include <stdint.h>

#include <string>

#include "text/wide_string.h"

// Between the action's texts and the tool's strings.
inline std::wstring ToStdString(const WideString& text) {
  return std::wstring(text.Terminated(), text.Length());
}
inline WideString ToWideString(const std::wstring& text) {
  return WideString(text.c_str(), static_cast<int32_t>(text.size()));
}
// `digits` lower-case hexadecimal digits of `value`.
inline std::wstring Hex(uint64_t value, int digits) {
  std::wstring text;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += L"0123456789abcdef"[(value >> shift) & 0xF];
  return text;
}
inline std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }
