#pragma once

// The action data's rules written out plainly on standard strings, step by step, with no
// regard to speed: the reference the product's results are compared with. Generic over the
// string type, so that the native fuzzer (where wchar_t is not the platform's) can use it too.

#include <stdint.h>

#include <algorithm>
#include <string>

#include "platform/char_type.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace model {

template <typename String>
int32_t FindFrom(const String& text, typename String::value_type unit, int64_t start) {
  if (start < 0 || start >= static_cast<int64_t>(text.size())) return -1;
  size_t found = text.find(unit, static_cast<size_t>(start));
  return found == String::npos ? -1 : static_cast<int32_t>(found);
}

// Searching again for the space after every quoted section, as written.
template <typename String>
int32_t FindUnquotedSpace(const String& text, int32_t start) {
  using Unit = typename String::value_type;
  const Unit space = static_cast<Unit>(' ');
  const Unit quote = static_cast<Unit>('"');
  int32_t length = static_cast<int32_t>(text.size());
  int32_t s = FindFrom(text, space, start);
  int32_t q = FindFrom(text, quote, start);
  while (q != -1) {
    if (s == -1) return length;
    if (s < q) return s;
    int32_t e = FindFrom(text, quote, q + 1);
    if (e == -1) return s;
    if (e != length - 1 && text[e + 1] == quote) e = e + 1;
    q = FindFrom(text, quote, e + 1);
    s = FindFrom(text, space, e + 1);
  }
  return s != -1 ? s : length;
}

inline bool IsWhitespace(uint16_t c) {
  if (c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 || c == 0xA0) {
    return true;
  }
  if (c < 0x100 || c == 0xFFFF) return false;
  return IsSystemSpace(static_cast<wchar_t>(c));
}

template <typename String>
String RequiredVersion(const String& actionData) {
  using Unit = typename String::value_type;
  String lower = actionData;
  for (Unit& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<Unit>(c - 'A' + 'a');
  }
  const char option[] = "/reqversion=";
  String needle(option, option + 12);
  size_t found = lower.find(needle);
  if (found == String::npos) return String();
  size_t begin = found + 12;
  size_t space = lower.find(static_cast<Unit>(' '), begin);
  return lower.substr(begin, space == String::npos ? String::npos : space - begin);
}

template <typename String>
String ConfigFilePath(const String& actionData) {
  using Unit = typename String::value_type;
  const Unit quote = static_cast<Unit>('"');
  String reversed(actionData.rbegin(), actionData.rend());
  while (!reversed.empty() && IsWhitespace(reversed.front())) reversed.erase(0, 1);
  while (!reversed.empty() && IsWhitespace(reversed.back())) reversed.pop_back();
  String last = reversed.substr(0, FindUnquotedSpace(reversed, 0));
  std::reverse(last.begin(), last.end());
  if (!last.empty() && last.front() == quote && last.back() == quote) {
    return last.size() == 1 ? String() : last.substr(1, last.size() - 2);
  }
  return last;
}

// The file for a required version of ASCII characters, written out by hand.
inline std::string ConfigFileFor(const std::string& version) {
  return "<?xml version=\"1.0\"?>\n<configuration>\n<startup>\n<supportedRuntime version=\"v" +
         version + "\"/>\n</startup>\n</configuration>";
}

#ifdef _WIN32
// The five characters that markup gives a meaning, as its predefined entities.
template <typename String>
String EscapedMarkupUnits(const String& text) {
  String escaped;
  for (auto c : text) {
    const char* entity = c == '&'    ? "&amp;"
                         : c == '<'  ? "&lt;"
                         : c == '>'  ? "&gt;"
                         : c == '"'  ? "&quot;"
                         : c == '\'' ? "&apos;"
                                     : nullptr;
    if (entity == nullptr) {
      escaped += c;
    } else {
      for (; *entity != '\0'; ++entity) escaped += static_cast<typename String::value_type>(*entity);
    }
  }
  return escaped;
}
inline std::wstring EscapedMarkup(const std::wstring& text) { return EscapedMarkupUnits(text); }
// The same five as bytes, in text already converted to a code page.
inline std::string EscapedMarkup(const std::string& bytes) { return EscapedMarkupUnits(bytes); }

// Whether converted bytes hold a control below the space that XML 1.0 cannot carry: all but
// tab, line feed and carriage return.
inline bool HoldsControlXmlCannotCarry(const std::string& bytes) {
  for (char byte : bytes) {
    if (static_cast<unsigned char>(byte) < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      return true;
    }
  }
  return false;
}

// `text` in the thread's ANSI code page.
inline std::string ThreadAnsiBytes(const std::wstring& text) {
  int bytes = WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), static_cast<int>(text.size()),
                                  nullptr, 0, nullptr, nullptr);
  std::string narrow(bytes, '\0');
  WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), static_cast<int>(text.size()),
                      narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

// The file's bytes: the text in the thread's ANSI code page, the version escaped after its
// conversion.
inline std::string ConfigFileBytes(const std::wstring& requiredVersion) {
  return ThreadAnsiBytes(L"<?xml version=\"1.0\"?>\n<configuration>\n<startup>\n"
                         L"<supportedRuntime version=\"v") +
         EscapedMarkup(ThreadAnsiBytes(requiredVersion)) +
         ThreadAnsiBytes(L"\"/>\n</startup>\n</configuration>");
}
#endif

}  // namespace model
