#pragma once

#include <string>

// The machine verb's action data, as an author has it: typed or pasted after the verb, in a file,
// on standard input, or in a Windows Installer verbose log.
struct ActionDataInput {
  bool given = false;
  std::wstring text;
  std::wstring origin;  // where it came from, for the report
  bool rolledBack = false;  // from a log that shows the install rolled back
};

// From the arguments after the verb and its options (`argv[start]` on). False with `error` when
// they cannot be used, with an empty one when they are not a form of the verb's.
bool ReadActionDataInput(int argc, wchar_t** argv, int start, ActionDataInput& input,
                         std::wstring& error);

// UTF-16 without a byte-order mark, told from its bytes.
enum class ByteOrder { kNone, kLittleEndian, kBigEndian };
ByteOrder Utf16WithoutMark(const char* bytes, size_t size);
