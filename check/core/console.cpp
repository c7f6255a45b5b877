#include "core/console.h"

#include <windows.h>

#include "core/basics.h"
#include "core/text_bridge.h"

namespace {

bool IsControl(wchar_t unit) {
  return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029;
}

// A surrogate without its other half: no encoding but UTF-16 carries it, so it is shown by
// its number, as the action's own text has it.
bool IsLoneSurrogate(const std::wstring& line, size_t at) {
  wchar_t unit = line[at];
  if (IS_HIGH_SURROGATE(unit)) return at + 1 == line.size() || !IS_LOW_SURROGATE(line[at + 1]);
  if (IS_LOW_SURROGATE(unit)) return at == 0 || !IS_HIGH_SURROGATE(line[at - 1]);
  return false;
}

std::wstring Escaped(const std::wstring& line) {
  std::wstring text;
  text.reserve(line.size() + 2);
  for (size_t at = 0; at < line.size(); ++at) {
    wchar_t unit = line[at];
    if (!IsControl(unit) && !IsLoneSurrogate(line, at)) {
      text += unit;
      continue;
    }
    text += L"<U+" + UpperHex(unit, 4) + L">";
  }
  return text;
}

void Write(DWORD which, const std::wstring& text) {
  HANDLE output = GetStdHandle(which);
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(output, &mode)) {
    // Consoles take a bounded amount per call.
    constexpr size_t kChunk = 8192;
    for (size_t at = 0, count = 0; at < text.size(); at += count) {
      count = text.size() - at < kChunk ? text.size() - at : kChunk;
      if (count == kChunk && IS_HIGH_SURROGATE(text[at + count - 1])) --count;
      WriteConsoleW(output, text.data() + at, static_cast<DWORD>(count), &written, nullptr);
    }
    return;
  }
  std::string utf8 = ToUtf8(text);
  WriteFile(output, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

void PrintLine(const std::wstring& line) { Write(STD_OUTPUT_HANDLE, Escaped(line) + L"\r\n"); }
void PrintError(const std::wstring& line) { Write(STD_ERROR_HANDLE, Escaped(line) + L"\r\n"); }

void PrintRecord(const std::vector<std::wstring>& fields) {
  std::wstring text;
  for (size_t at = 0; at < fields.size(); ++at)
    text += (at == 0 ? L"" : L"\t") + Escaped(fields[at]);
  Write(STD_OUTPUT_HANDLE, text + L"\r\n");
}
