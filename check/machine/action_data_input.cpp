#include "machine/action_data_input.h"

#include <windows.h>

#include <vector>

#include "core/file_view.h"

namespace {

constexpr wchar_t kAdding[] = L"PROPERTY CHANGE: Adding ";
constexpr wchar_t kValueIs[] = L" property. Its value is '";

bool IsBlank(wchar_t unit) { return unit == L' ' || unit == L'\t'; }

// Past one argument as the C run time splits a command line, from `at`.
size_t SkipArgument(const wchar_t* line, size_t at) {
  bool quoted = false;
  size_t backslashes = 0;
  for (; line[at] != L'\0' && (quoted || !IsBlank(line[at])); ++at) {
    if (line[at] == L'"' && backslashes % 2 == 0) quoted = !quoted;
    backslashes = line[at] == L'\\' ? backslashes + 1 : 0;
  }
  return at;
}

// The command line after the verb and its options (`skipped` arguments after the program),
// exactly as typed: the C run time's splitting would take the quotes out of the path that
// action data ends with.
std::wstring RawRemainder(int skipped) {
  const wchar_t* line = GetCommandLineW();
  size_t at = 0;
  if (line[0] == L'"') {
    for (at = 1; line[at] != L'\0' && line[at] != L'"'; ++at) {
    }
    if (line[at] == L'"') ++at;
  } else {
    while (line[at] != L'\0' && !IsBlank(line[at])) ++at;
  }
  while (IsBlank(line[at])) ++at;
  for (int i = 0; i < skipped; ++i) {
    at = SkipArgument(line, at);
    while (IsBlank(line[at])) ++at;
  }
  return line + at;
}

bool Decode(const char* bytes, size_t size, bool ansiAllowed, std::wstring& text) {
  text.clear();
  if (size >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    for (size_t i = 2; i + 1 < size; i += 2) {
      text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                   static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    return size % 2 == 0;
  }
  if (size >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    for (size_t i = 2; i + 1 < size; i += 2) {
      text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) << 8 |
                                   static_cast<unsigned char>(bytes[i + 1]));
    }
    return size % 2 == 0;
  }
  if (size >= 3 && std::string(bytes, 3) == "\xEF\xBB\xBF") {
    bytes += 3;
    size -= 3;
  }
  if (size == 0) return true;
  if (size > 0x7FFFFFFF) return false;
  for (UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
    DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    int length = MultiByteToWideChar(codePage, flags, bytes, static_cast<int>(size), nullptr, 0);
    if (length > 0) {
      text.resize(static_cast<size_t>(length));
      MultiByteToWideChar(codePage, flags, bytes, static_cast<int>(size), text.data(), length);
      return true;
    }
    if (!ansiAllowed) break;
  }
  return false;
}

bool ReadTextFile(const std::wstring& path, bool ansiAllowed, std::wstring& text,
                  std::wstring& error) {
  FileView file(path);
  if (!file.IsOpen()) {
    error = L"cannot read " + path + L" (error " + std::to_wstring(file.Error()) + L")";
    return false;
  }
  if (file.FileSize() > 0 && file.Size() == 0) {
    error = L"cannot map " + path + L": too large";
    return false;
  }
  if (!Decode(reinterpret_cast<const char*>(file.Data()), file.Size(), ansiAllowed, text)) {
    error = path + (ansiAllowed ? L" is not text" : L" is neither UTF-8 nor UTF-16 with a byte-order mark");
    return false;
  }
  return true;
}

bool ReadStandardInput(std::wstring& text, std::wstring& error) {
  std::string bytes;
  char chunk[65536];
  DWORD read = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(input, chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
  if (!Decode(bytes.data(), bytes.size(), false, text)) {
    error = L"standard input is neither UTF-8 nor UTF-16 with a byte-order mark";
    return false;
  }
  return true;
}

// A file holds the action data as one line: its final line end, and anything from a NUL on (the
// installer's property ends there), are not part of it.
std::wstring AsActionData(std::wstring text) {
  text = text.substr(0, text.find(L'\0'));
  if (!text.empty() && text.back() == L'\n') text.pop_back();
  if (!text.empty() && text.back() == L'\r') text.pop_back();
  return text;
}

bool HasRequiredVersionOption(const std::wstring& value) {
  std::wstring folded = value;
  for (wchar_t& unit : folded) {
    if (unit >= L'A' && unit <= L'Z') unit = static_cast<wchar_t>(unit - L'A' + L'a');
  }
  return folded.find(L"/reqversion=") != std::wstring::npos;
}

struct LoggedProperty {
  std::wstring name;
  std::wstring value;
};

// Every "Adding" line of the log, in order. A value runs to the "'." that ends its line, so a
// value with line breaks in it is taken whole.
std::vector<LoggedProperty> AddedProperties(const std::wstring& log) {
  std::vector<LoggedProperty> properties;
  for (size_t at = log.find(kAdding); at != std::wstring::npos; at = log.find(kAdding, at)) {
    size_t nameStart = at + std::char_traits<wchar_t>::length(kAdding);
    size_t lineEnd = log.find(L'\n', nameStart);
    size_t nameEnd = log.find(kValueIs, nameStart);
    if (nameEnd == std::wstring::npos || nameEnd > lineEnd) {
      at = nameStart;
      continue;
    }
    size_t valueStart = nameEnd + std::char_traits<wchar_t>::length(kValueIs);
    size_t valueEnd = valueStart;
    for (;; ++valueEnd) {
      valueEnd = log.find(L"'.", valueEnd);
      if (valueEnd == std::wstring::npos) break;
      size_t after = valueEnd + 2;
      if (after == log.size() || log[after] == L'\n' || log.compare(after, 2, L"\r\n") == 0) break;
    }
    if (valueEnd == std::wstring::npos) break;
    properties.push_back({log.substr(nameStart, nameEnd - nameStart),
                          log.substr(valueStart, valueEnd - valueStart)});
    at = valueEnd;
  }
  return properties;
}

}  // namespace

bool ActionDataFromLog(const std::wstring& log, const std::wstring& action, std::wstring& value,
                       std::wstring& error) {
  std::vector<LoggedProperty> properties = AddedProperties(log);
  std::wstring chosen = action;
  if (chosen.empty()) {
    for (const LoggedProperty& property : properties) {
      if (!HasRequiredVersionOption(property.value) || property.name == chosen) continue;
      if (!chosen.empty()) {
        error = L"the log sets more than one property with /reqversion= (" + chosen + L", " +
                property.name + L"): name the action";
        return false;
      }
      chosen = property.name;
    }
    if (chosen.empty()) {
      error = L"the log sets no property with /reqversion=: name the action";
      return false;
    }
  }
  bool found = false;
  for (const LoggedProperty& property : properties) {
    if (property.name != chosen) continue;
    value = property.value;
    found = true;
  }
  if (!found) {
    error = L"the log has no line \"" + std::wstring(kAdding) + chosen + kValueIs + L"...'.\"";
    return false;
  }
  if (!value.empty() && value.find_first_not_of(L'*') == std::wstring::npos) {
    error = L"the log hides the value of " + chosen + L" (a hidden property): pass the action data another way";
    return false;
  }
  return true;
}

bool ReadActionDataInput(int argc, wchar_t** argv, int start, ActionDataInput& input,
                         std::wstring& error) {
  int count = argc - start;
  argv += start - 2;
  std::wstring first = count >= 1 ? argv[2] : L"";
  input.given = count >= 1;
  if (count == 0) return true;
  std::wstring text;
  if (first == L"--action-data-file" && count == 2) {
    input.origin = std::wstring(L"the file ") + argv[3];
    if (!ReadTextFile(argv[3], false, text, error)) return false;
    input.text = AsActionData(text);
    return true;
  }
  if (first == L"-" && count == 1) {
    input.origin = L"standard input";
    if (!ReadStandardInput(text, error)) return false;
    input.text = AsActionData(text);
    return true;
  }
  if (first == L"--log" && (count == 2 || count == 3)) {
    std::wstring action = count == 3 ? argv[4] : L"";
    if (!ReadTextFile(argv[3], true, text, error)) return false;
    std::wstring value;
    if (!ActionDataFromLog(text, action, value, error)) return false;
    input.origin = std::wstring(L"the log ") + argv[3] + (action.empty() ? L"" : L", action " + action);
    input.text = value;
    return true;
  }
  if (first == L"--action-data-file" || first == L"--log") return false;
  input.origin = L"the command line";
  input.text = count == 1 ? first : RawRemainder(start - 1);
  return true;
}
