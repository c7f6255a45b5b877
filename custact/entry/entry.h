#pragma once

#include <windows.h>
#include <msi.h>

#include "text/wide_string.h"

extern "C" UINT WINAPI LaunchDotNetCustomAction(MSIHANDLE hInstall);

// The managed installer library in `directory`, which may end in a backslash or not.
WideString ManagedInstallerPath(const WideString& directory);
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
