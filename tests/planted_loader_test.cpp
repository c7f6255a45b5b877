// A runtime loader planted where a search by name would look (beside the program, in the current
// directory, on PATH) while the system directory has none. A process of its own: Wine lets a
// process load a DLL that it loaded before from a path whose file is deleted since, so the
// system directory must never have held the loader in this process.
#include <gtest/gtest.h>

#include <string>

#include "support/windows_env.h"

namespace {

TEST(PlantedRuntimeLoader, NeverLoadsAndTheCallEndsWith1WithNothingWritten) {
  InstallRuntimeLoader(RuntimeLoader::kNone);
  ScratchDir work;
  ScratchDir planted;
  ScopedEnv log(L"STANDIN_MSCOREE_LOG", work / L"mscoree.log");
  ScopedEnv accept(L"STANDIN_ACCEPT", L"v2.0.50727|");
  ScopedEnv installLog(L"STANDIN_INSTALL_LOG", work / L"install.log");
  std::wstring beside = ExeDirectory() + L"\\mscoree.dll";
  std::wstring loader = FixturePath(L"mscoree\\full\\mscoree.dll");
  ASSERT_TRUE(CopyFileW(loader.c_str(), beside.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(loader.c_str(), (planted / L"mscoree.dll").c_str(), FALSE));
  wchar_t path[32767];
  GetEnvironmentVariableW(L"PATH", path, 32767);
  ScopedEnv searchPath(L"PATH", planted.Path() + L";" + path);

  FrameworkTree tree;
  tree.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  InstallerSession session;
  std::wstring config = work / L"app.config";
  session.SetActionData(L"/reqversion=2.0.50727 \"" + config + L"\"");
  CustactDll dll;
  UINT result;
  {
    ScopedCurrentDirectory current(planted.Path());
    result = dll.Launch(session.Handle());
  }
  DeleteFileW(beside.c_str());
  EXPECT_EQ(result, 1u);
  EXPECT_TRUE(ReadLines(work / L"mscoree.log").empty()) << "a planted runtime loader was loaded";
  EXPECT_FALSE(FileExists(config));
  EXPECT_TRUE(ReadLines(work / L"install.log").empty());
}

}  // namespace
