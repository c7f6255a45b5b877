#pragma once

#include <windows.h>
#include <msi.h>

extern "C" UINT WINAPI LaunchDotNetCustomAction(MSIHANDLE hInstall);
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
