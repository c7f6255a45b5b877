#pragma once

#include <string>

// One line of the report on standard output: UTF-16 to a console, UTF-8 to a file or pipe.
void PrintLine(const std::wstring& line);
// One line on standard error.
void PrintError(const std::wstring& line);
