#pragma once

#include <windows.h>

#include <string>

// The check itself could not finish: one line on standard error and exit status 3, never a
// crash report. The one channel for such a fault, in a child too: a child's standard error is
// its parent's, and a parent whose child ended with status 3 adds nothing. An unhandled-exception
// filter.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* exception);

// The same end, for a cause the tool found itself (`why` completes "could not finish: ").
[[noreturn]] void EndWithToolFault(const std::wstring& why);

// A child's filter: a fault in the tool's own image is the tool's, as ReportFault tells it; any
// other (a platform call on a hostile file, the installer's database code, a call through a null
// pointer) ends the child at once with the exception's code, which its parent reports.
LONG WINAPI EndChildOnFault(EXCEPTION_POINTERS* exception);
