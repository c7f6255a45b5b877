#pragma once

#include <windows.h>

#include <string>

// The check itself could not finish: one line on standard error and exit status 3, never a
// crash report. An unhandled-exception filter.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* exception);

// The same end, for a cause the tool found itself (`why` completes "could not finish: ").
[[noreturn]] void EndWithToolFault(const std::wstring& why);
