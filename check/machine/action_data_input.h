#pragma once

#include <string>

// The machine verb's action data, as an author has it: typed or pasted after the verb, in a file,
// on standard input, or in a Windows Installer verbose log.
struct ActionDataInput {
  bool given = false;
  std::wstring text;
  std::wstring origin;  // where it came from, for the report
};

// From the arguments after the verb and its options (`argv[start]` on). False with `error` when
// they cannot be used, with an empty one when they are not a form of the verb's.
bool ReadActionDataInput(int argc, wchar_t** argv, int start, ActionDataInput& input,
                         std::wstring& error);

// The value of `action`'s property in a verbose log's text; without an action, of the one
// property whose value holds "/reqversion=". False with `error` when there is no single answer.
bool ActionDataFromLog(const std::wstring& log, const std::wstring& action, std::wstring& value,
                       std::wstring& error);
