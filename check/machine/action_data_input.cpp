#include "machine/action_data_input.h"

#include <windows.h>


#include "actiondata/extraction.h"
#include "core/basics.h"
#include "core/file_view.h"
#include "core/text_bridge.h"
#include "machine/log_reader.h"

namespace {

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

// `count` arguments of the command line, from the one `skipped` arguments after the program,
// exactly as typed: the C run time's splitting would take the quotes out of the path that
// action data ends with.
std::wstring RawArguments(int skipped, int count) {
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
  size_t end = at;
  for (int i = 0; i < count; ++i) {
    end = SkipArgument(line, end);
    if (i + 1 < count) {
      while (IsBlank(line[end])) ++end;
    }
  }
  return std::wstring(line + at, end - at);
}

}  // namespace

// Where the text ends in either encoding: at the first aligned pair of NULs, which UTF-16 ends
// with and UTF-8 text holds only once it has ended. Padding after it says nothing of the text.
size_t TextBeforeNulPair(const char* bytes, size_t size) {
  for (size_t i = 0; i + 1 < size; i += 2) {
    if (bytes[i] == '\0' && bytes[i + 1] == '\0') return i;
  }
  return size;
}

// UTF-16 without a byte-order mark shows as NULs in every other byte, the high bytes of the
// characters below U+0100 that action data and logs are mostly made of: in more than half of
// them, and in fewer of the other bytes. A NUL or two in UTF-8 text is not that.
ByteOrder Utf16WithoutMark(const char* bytes, size_t size) {
  size = TextBeforeNulPair(bytes, size);
  size_t nuls[2] = {0, 0};
  for (size_t i = 0; i < size; ++i) nuls[i % 2] += bytes[i] == '\0';
  size_t units = size / 2;
  if (nuls[1] * 2 > units && nuls[0] < nuls[1]) return ByteOrder::kLittleEndian;
  if (nuls[0] * 2 > units && nuls[1] < nuls[0]) return ByteOrder::kBigEndian;
  return ByteOrder::kNone;
}

namespace {

// The text of a file or of standard input. False with `why`, which names the encoding, when it
// is none the tool reads.
bool Decode(const char* bytes, size_t size, std::wstring& text, std::wstring& why) {
  text.clear();
  const unsigned char* units = reinterpret_cast<const unsigned char*>(bytes);
  bool littleMark = size >= 2 && units[0] == 0xFF && units[1] == 0xFE;
  bool bigMark = size >= 2 && units[0] == 0xFE && units[1] == 0xFF;
  if (littleMark || bigMark) {
    if (size % 2 != 0) {
      why = L"starts with a UTF-16 byte-order mark but has an odd number of bytes";
      return false;
    }
    text = Utf16Units(bytes + 2, size - 2, bigMark);
    return true;
  }
  if (size >= 3 && std::string(bytes, 3) == "\xEF\xBB\xBF") {
    bytes += 3;
    size -= 3;
  }
  ByteOrder order = Utf16WithoutMark(bytes, size);
  if (order != ByteOrder::kNone) {
    if (size % 2 != 0) {
      why = L"looks like UTF-16 without a byte-order mark (NULs in every other byte) but has an "
            L"odd number of bytes";
      return false;
    }
    text = Utf16Units(bytes, size, order == ByteOrder::kBigEndian);
    return true;
  }
  if (size == 0) return true;
  if (size > 0x7FFFFFFF) {
    why = L"is too large";
    return false;
  }
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(size), nullptr, 0);
  if (length > 0) {
    text.resize(static_cast<size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(size), text.data(), length);
    return true;
  }
  why = L"is not valid UTF-8, and not UTF-16 (it has no byte-order mark and no NULs in every "
        L"other byte)";
  return false;
}

bool ReadTextFile(const std::wstring& path, std::wstring& text, std::wstring& error) {
  FileView file(path);
  if (!file.IsOpen()) {
    error = L"cannot read " + Quoted(path) + L" (error " + std::to_wstring(file.Error()) + L")";
    return false;
  }
  if (file.FileSize() > 0 && file.Size() == 0) {
    error = L"cannot map " + Quoted(path) + L": too large";
    return false;
  }
  std::wstring why;
  if (!Decode(reinterpret_cast<const char*>(file.Data()), file.Size(), text, why)) {
    error = Quoted(path) + L" " + why;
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
  std::wstring why;
  if (!Decode(bytes.data(), bytes.size(), text, why)) {
    error = L"standard input " + why;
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

}  // namespace

bool ReadActionDataInput(int argc, wchar_t** argv, int start, ActionDataInput& input,
                         std::wstring& error) {
  int count = argc - start;
  argv += start - 2;
  std::wstring first = count >= 1 ? argv[2] : L"";
  input.given = count >= 1;
  if (count == 0) return true;
  std::wstring text;
  if (first == L"--action-data-file" && count == 2) {
    input.origin = L"the file " + Quoted(argv[3]);
    if (!ReadTextFile(argv[3], text, error)) return false;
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
    LoggedActionData logged;
    if (!ReadLoggedActionData(argv[3], count == 3 ? argv[4] : L"", logged, error)) return false;
    input.origin = L"the log " + Quoted(argv[3]) + L", action " + Quoted(logged.action) + L", " +
                   logged.source;
    input.text = std::move(logged.value);
    input.rolledBack = logged.rolledBack;
    return true;
  }
  if (first == L"--action-data-file" || first == L"--log") return false;
  input.origin = L"the command line";
  input.text = count == 1 ? first : RawArguments(start - 1, count);
  return true;
}
