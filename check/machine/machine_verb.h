#pragma once

#include "core/report.h"
#include "machine/action_data_input.h"

// The machine verb: prints its report, its findings as `options` ask, and gives the exit status.
int CheckMachine(const ActionDataInput& input, const ReportOptions& options);
