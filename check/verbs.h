#pragma once

#include "machine/action_data_input.h"

// The two verbs. Each prints its report and gives the exit status.
int CheckMachine(const ActionDataInput& input);
int CheckPackage(const wchar_t* path);
