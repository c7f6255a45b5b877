#pragma once

#include <windows.h>

// The check itself could not finish: one line on standard error and exit status 3, never a
// crash report. An unhandled-exception filter.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* exception);
