#pragma once

#include <windows.h>

#include "core/report.h"
#include "machine/action_data_input.h"

// The two verbs. Each prints its report, its findings as `options` ask, and gives the exit
// status.
int CheckMachine(const ActionDataInput& input, const ReportOptions& options);
// The package verb's engine work runs in a disposable child with a time limit (milliseconds).
int CheckPackage(const wchar_t* path, const ReportOptions& options, DWORD timeLimit);
constexpr DWORD kPackageTimeLimit = 60000;

// This program run again as one of its own disposable children (see core/child_process.h): the
// requests of both verbs. Programs that run the verbs serve them too, since a child is a copy of
// the program that starts it.
int ServeChildRequest(int argc, wchar_t** argv);
