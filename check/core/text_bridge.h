#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>

#include "text/wide_string.h"

// Between the action's texts and the tool's strings.
inline std::wstring ToStdString(const WideString& text) {
  return std::wstring(text.Terminated(), text.Length());
}
inline std::wstring ToStdString(WideLiteral text) { return std::wstring(text.units, text.length); }
inline WideString ToWideString(const std::wstring& text) {
  return WideString(text.c_str(), static_cast<int32_t>(text.size()));
}
// A name from an image (an export, an import, a forward) as a wide string, byte for unit.
inline std::wstring Widen(const std::string& text) {
  std::wstring wide;
  for (char unit : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(unit));
  return wide;
}
inline std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }
// UTF-8, for files and pipes; an unpaired surrogate becomes U+FFFD.
inline std::string ToUtf8(const std::wstring& text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                  0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes,
                      nullptr, nullptr);
  return utf8;
}
