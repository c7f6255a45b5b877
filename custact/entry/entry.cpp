#include "entry/entry.h"

#include "actiondata/action_data.h"
#include "framework/framework_locator.h"
#include "platform/handles.h"

namespace {

// Every failure before ManagedInstall runs; deliberately not ERROR_INSTALL_FAILURE.
constexpr UINT kFailed = 1;

using ManagedInstallFunction = UINT(WINAPI*)(MSIHANDLE hInstall);

UINT RunManagedInstall(const WideString& libraryPath, const WideString& configPath,
                       MSIHANDLE hInstall) {
  UniqueModule library(LoadLibraryW(libraryPath.Terminated()));
  if (!library) return kFailed;
  auto managedInstall = FindExport<ManagedInstallFunction>(library, kManagedInstallExport);
  if (managedInstall == nullptr) return kFailed;
  UINT result = managedInstall(hInstall);
  library.Reset();
  DeleteFileW(configPath.Terminated());
  return result;
}

}  // namespace

WideString ChooseFrameworkDirectory(const FrameworkLocator& locator,
                                    const WideString& requiredVersion) {
  WideString directory = locator.FindFrameworkDirectory(requiredVersion);
  if (directory.Failed() || !directory.IsEmpty()) return directory;
  return locator.FindNewestFrameworkDirectory();
}

WideString ManagedInstallerPath(const WideString& directory) {
  WideString path = directory.Copy();
  if (!path.EndsWith(L'\\')) path.Append(L'\\');
  path.Append(kManagedInstaller);
  return path;
}

extern "C" UINT WINAPI LaunchDotNetCustomAction(MSIHANDLE hInstall) {
  FrameworkLocator locator;
  if (locator.Failed() || !locator.HasRuntimeLoader()) return kFailed;

  WideString actionData = ReadActionData(hInstall);
  if (actionData.Failed() || actionData.IsEmpty()) return kFailed;
  WideString requiredVersion = ExtractRequiredVersion(actionData);
  WideString configPath = ExtractConfigFilePath(actionData);
  if (requiredVersion.Failed() || configPath.Failed()) return kFailed;
  if (!WriteRuntimeConfigFile(configPath, requiredVersion)) return kFailed;

  WideString directory = ChooseFrameworkDirectory(locator, requiredVersion);
  if (directory.Failed() || directory.IsEmpty()) return kFailed;
  WideString libraryPath = ManagedInstallerPath(directory);
  if (libraryPath.Failed()) return kFailed;
  return RunManagedInstall(libraryPath, configPath, hInstall);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
