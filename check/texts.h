#pragma once

#include <string>

#include "text/wide_string.h"

// Between the action's texts and the tool's strings.
inline std::wstring Std(const WideString& text) {
  return std::wstring(text.Terminated(), text.Length());
}
inline WideString Ours(const std::wstring& text) {
  return WideString(text.c_str(), static_cast<int32_t>(text.size()));
}
