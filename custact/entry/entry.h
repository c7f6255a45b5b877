#pragma once

#include <windows.h>
#include <msi.h>

#include "framework/framework_locator.h"
#include "text/wide_string.h"

extern "C" UINT WINAPI LaunchDotNetCustomAction(MSIHANDLE hInstall);

// The exact match, else the newest; each query lists the directories anew. `exact`, when given,
// tells which of the two it was.
WideString ChooseFrameworkDirectory(const FrameworkLocator& locator,
                                    const WideString& requiredVersion, bool* exact = nullptr);
// The managed installer library in `directory`, which may end in a backslash or not.
WideString ManagedInstallerPath(const WideString& directory);
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
