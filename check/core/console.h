#pragma once

#include <string>
#include <vector>

// One line of the report on standard output: UTF-16 to a console, UTF-8 to a file or pipe. Control
// characters in it are written as <U+XXXX>, so no text taken from the machine can start a line;
// so are surrogates without their other half, which UTF-8 cannot carry.
void PrintLine(const std::wstring& line);
// One line on standard error, escaped the same way.
void PrintError(const std::wstring& line);
// One record of tab-separated fields on standard output, each field escaped as a line is.
void PrintRecord(const std::vector<std::wstring>& fields);

// Ctrl+C, Ctrl+Break and the console's closing end the run: its children (and theirs) are ended,
// its private folders removed, then it exits with kInterrupted and one line on standard error.
void EndRunOnInterrupt();
// The run's own status, once no interruption is ending it: an interrupted run waits here.
int RunStatus(int status);
