#pragma once

#include <windows.h>
#include <msi.h>

#include "framework/framework_locator.h"
#include "text/wide_string.h"

extern "C" UINT WINAPI LaunchDotNetCustomAction(MSIHANDLE hInstall);

// The custom action's entry point, by the name packages give it.
constexpr char kEntryPointName[] = "LaunchDotNetCustomAction";
// The managed installer library the action loads from the chosen directory, and its export.
constexpr WideLiteral kManagedInstaller = L"InstallUtilLib.dll";
constexpr char kManagedInstallExport[] = "ManagedInstall";

// The exact match, else the newest; each query lists the directories anew.
WideString ChooseFrameworkDirectory(const FrameworkLocator& locator,
                                    const WideString& requiredVersion);
// The managed installer library in `directory`, which may end in a backslash or not.
WideString ManagedInstallerPath(const WideString& directory);
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
