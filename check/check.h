#pragma once

// The two verbs. Each prints its report and gives the exit status.
int CheckMachine(const wchar_t* actionData);  // null when none is given
int CheckPackage(const wchar_t* path);
