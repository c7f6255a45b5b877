#pragma once

// Runs a program of the build and collects what it writes.

#include <windows.h>

#include <string>

#include "core/path_form.h"  // CommandLineArgument

struct ProcessRun {
  DWORD status;
  std::string output;  // standard output and standard error, in the order written
};

// `program` with `arguments` appended to its quoted path as they stand, `input` on its standard
// input, in `directory` when one is given.
ProcessRun RunProgram(const std::wstring& program, const std::wstring& arguments,
                      const std::string& input = "", const std::wstring& directory = L"");
std::wstring CheckToolPath();
// The text after "prefix" on the first line that starts with it.
std::string LineAfter(const std::string& output, const std::string& prefix);
// load_probe's answer: its one line, or "crash 0x…" with the exception code it ended with.
std::string ProbeSays(const ProcessRun& run);
