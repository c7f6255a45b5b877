#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>

#include "core/basics.h"
#include "core/path_form.h"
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
// A unit the report writes by its number, as <U+000A>: a control, which could start a line or
// hide text; a bidirectional mark, embedding, override or isolate, which reorders what a terminal
// shows; a surrogate without its other half, which no encoding but UTF-16 carries.
inline bool IsShownByNumber(const std::wstring& text, size_t at) {
  wchar_t unit = text[at];
  if (IS_HIGH_SURROGATE(unit)) return at + 1 == text.size() || !IS_LOW_SURROGATE(text[at + 1]);
  if (IS_LOW_SURROGATE(unit)) return at == 0 || !IS_HIGH_SURROGATE(text[at - 1]);
  return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029 ||
         unit == 0x200E || unit == 0x200F || (unit >= 0x202A && unit <= 0x202E) ||
         (unit >= 0x2066 && unit <= 0x2069);
}
inline std::wstring ByNumber(wchar_t unit) { return L"<U+" + UpperHex(unit, 4) + L">"; }
// Whether `word` (lower case) is at `at` in any ASCII letter case.
inline bool WordAt(const std::wstring& text, size_t at, const std::wstring& word) {
  return AsciiLowered(text.substr(at, word.size())) == word;
}
// Text taken from the input, in quotes and shown by number where it must be. So is a space
// before "error" or "warning", so that no line reads as "ORIGIN : error CODE: TEXT", to MSBuild's
// pattern or the guide's, because of what the input holds.
inline std::wstring Quoted(const std::wstring& text) {
  std::wstring quoted = L"\"";
  for (size_t at = 0; at < text.size(); ++at) {
    bool beforeLevel =
        text[at] == L' ' && (WordAt(text, at + 1, L"error") || WordAt(text, at + 1, L"warning"));
    quoted += beforeLevel || IsShownByNumber(text, at) ? ByNumber(text[at]) : std::wstring(1, text[at]);
  }
  return quoted + L"\"";
}
// Whether a location as MSBuild reads one at the end of an origin starts at `at`: "(", digits,
// commas and hyphens, ")", then spaces alone.
inline bool IsLocationAt(const std::wstring& text, size_t at) {
  if (text[at] != L'(') return false;
  size_t close = text.find_first_not_of(L"0123456789,-", at + 1);
  if (close == std::wstring::npos || text[close] != L')') return false;
  for (size_t rest = close + 1; rest < text.size(); ++rest) {
    WORD type = 0;
    if (!GetStringTypeW(CT_CTYPE1, &text[rest], 1, &type) || (type & C1_SPACE) == 0) return false;
  }
  return true;
}
// A file's path as the origin of a canonical line, "ORIGIN : error CODE: TEXT". MSBuild's pattern
// and the guide's end the origin at its first colon but a drive's, and MSBuild takes a closing
// "(3,4)" or "(3)" as a location in the file: those are shown by number, so that the line reads
// as its own finding, in the file of that name. A level word after a drive's colon is read as
// part of the name.
inline std::wstring LineOrigin(const std::wstring& path) {
  size_t drive = path.size() - WithoutLongForm(path).size() + 1;
  wchar_t letter = drive < path.size() ? AsciiLowered(path.substr(drive - 1, 1))[0] : L'\0';
  bool hasDrive = letter >= L'a' && letter <= L'z' && path[drive] == L':';
  std::wstring origin;
  for (size_t at = 0; at < path.size(); ++at) {
    bool shown = (path[at] == L':' && !(hasDrive && at == drive)) || IsLocationAt(path, at);
    origin += shown ? ByNumber(path[at]) : std::wstring(1, path[at]);
  }
  return origin;
}
// UTF-8, for files and pipes; an unpaired surrogate becomes U+FFFD.
inline std::string ToUtf8(const std::wstring& text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                  0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes,
                      nullptr, nullptr);
  return utf8;
}
