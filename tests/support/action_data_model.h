#pragma once

// The action data's rules written out plainly on standard strings, step by step, with no
// regard to speed: the reference the
// product's results are compared with.

#include <windows.h>

#include <algorithm>
#include <string>

namespace model {

inline int32_t FindFrom(const std::wstring& text, wchar_t unit, int64_t start) {
  if (start < 0 || start >= static_cast<int64_t>(text.size())) return -1;
  size_t found = text.find(unit, static_cast<size_t>(start));
  return found == std::wstring::npos ? -1 : static_cast<int32_t>(found);
}

// Searching again for the space after every quoted section, as written.
inline int32_t FindUnquotedSpace(const std::wstring& text, int32_t start) {
  int32_t length = static_cast<int32_t>(text.size());
  int32_t s = FindFrom(text, L' ', start);
  int32_t q = FindFrom(text, L'"', start);
  while (q != -1) {
    if (s == -1) return length;
    if (s < q) return s;
    int32_t e = FindFrom(text, L'"', q + 1);
    if (e == -1) return s;
    if (e != length - 1 && text[e + 1] == L'"') e = e + 1;
    q = FindFrom(text, L'"', e + 1);
    s = FindFrom(text, L' ', e + 1);
  }
  return s != -1 ? s : length;
}

inline bool IsWhitespace(wchar_t c) {
  if (c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 || c == 0xA0) {
    return true;
  }
  if (c < 0x100 || c == 0xFFFF) return false;
  WORD type = 0;
  return GetStringTypeW(CT_CTYPE1, &c, 1, &type) && (type & C1_SPACE);
}

inline std::wstring RequiredVersion(const std::wstring& actionData) {
  std::wstring lower = actionData;
  for (wchar_t& c : lower) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  size_t option = lower.find(L"/reqversion=");
  if (option == std::wstring::npos) return L"";
  size_t start = option + 12;
  size_t space = lower.find(L' ', start);
  return lower.substr(start, space == std::wstring::npos ? std::wstring::npos : space - start);
}

inline std::wstring ConfigFilePath(const std::wstring& actionData) {
  std::wstring reversed(actionData.rbegin(), actionData.rend());
  while (!reversed.empty() && IsWhitespace(reversed.front())) reversed.erase(0, 1);
  while (!reversed.empty() && IsWhitespace(reversed.back())) reversed.pop_back();
  std::wstring last = reversed.substr(0, FindUnquotedSpace(reversed, 0));
  std::reverse(last.begin(), last.end());
  if (!last.empty() && last.front() == L'"' && last.back() == L'"') {
    return last.size() == 1 ? L"" : last.substr(1, last.size() - 2);
  }
  return last;
}

// The five characters that markup gives a meaning, as its predefined entities.
inline std::wstring EscapedMarkup(const std::wstring& text) {
  std::wstring escaped;
  for (wchar_t c : text) {
    switch (c) {
      case L'&': escaped += L"&amp;"; break;
      case L'<': escaped += L"&lt;"; break;
      case L'>': escaped += L"&gt;"; break;
      case L'"': escaped += L"&quot;"; break;
      case L'\'': escaped += L"&apos;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// The file's bytes: the whole text in the thread's ANSI code page, the version escaped.
inline std::string ConfigFileBytes(const std::wstring& requiredVersion) {
  std::wstring text = L"<?xml version=\"1.0\"?>\n<configuration>\n<startup>\n"
                      L"<supportedRuntime version=\"v" + EscapedMarkup(requiredVersion) +
                      L"\"/>\n</startup>\n</configuration>";
  int bytes = WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), static_cast<int>(text.size()),
                                  nullptr, 0, nullptr, nullptr);
  std::string narrow(bytes, '\0');
  WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), static_cast<int>(text.size()),
                      narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

// The file for a required version of ASCII characters, written out by hand.
inline std::string ConfigFileFor(const std::string& version) {
  return "<?xml version=\"1.0\"?>\n<configuration>\n<startup>\n<supportedRuntime version=\"v" +
         version + "\"/>\n</startup>\n</configuration>";
}

}  // namespace model
