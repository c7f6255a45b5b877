// custact-check machine beside the DLL itself, on generated framework trees with generated action
// data: its chosen directory and its exit status must be what the DLL did on the same tree.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/process_run.h"
#include "support/windows_env.h"

namespace {

// The DLL's loads of a managed installer library, as it asked for them.
std::vector<std::wstring> libraryLoads;
void* realLoadLibrary = nullptr;
HMODULE WINAPI RecordingLoadLibrary(LPCWSTR name) {
  std::wstring path = name;
  const std::wstring library = L"\\InstallUtilLib.dll";
  if (path.size() > library.size() && path.compare(path.size() - library.size(), library.size(), library) == 0) {
    libraryLoads.push_back(path.substr(0, path.size() - library.size()));
  }
  return reinterpret_cast<decltype(&LoadLibraryW)>(realLoadLibrary)(name);
}

ProcessRun RunCheck(const std::wstring& actionData) {
  return RunProgram(CheckToolPath(), L"machine " + CommandLineArgument(actionData));
}

TEST(CheckMachine, SaysWhatTheDllDoesOnGeneratedTrees) {
  InstallRuntimeLoader(RuntimeLoader::kFull);
  ScratchDir work;
  ScopedEnv installLog(L"STANDIN_INSTALL_LOG", work / L"install.log");
  ScopedEnv result(L"STANDIN_RESULT", L"0");
  CustactDll dll;
  ImportHook hook(dll.Module(), "KERNEL32.dll", "LoadLibraryW", reinterpret_cast<void*>(RecordingLoadLibrary));
  realLoadLibrary = hook.Original();

  const wchar_t* const mscorlibs[] = {L"fv_2_0_50727_42", L"fv_4_0_30319_1", L"fv_1_2_3", L"fv_4_0",
                                      L"second_translation", L"empty_first_translation",
                                      L"no_version_resource", L""};
  const wchar_t* const libraries[] = {L"full", L"full", L"without-managedinstall", L""};
  const wchar_t* const versions[] = {L"2.0.50727", L"4.0.30319", L"1.2.3", L"4.0", L"3.5.21022",
                                     L"3.5.0", L"V2.0.50727", L"", L"2.0.50727\u0001"};
  std::mt19937 random(20261223);
  int ran = 0;
  for (int round = 0; round < 120; ++round) {
    FrameworkTree tree;
    std::wstring accepted;
    int count = static_cast<int>(random() % 5);
    for (int i = 0; i < count; ++i) {
      std::wstring name = L"d" + std::to_wstring(random() % 1000);
      if (FileExists(tree.Directory(name))) continue;
      tree.Add(name, mscorlibs[random() % 8], libraries[random() % 4]);
      if (random() % 4 != 0) accepted += name + L"|";
    }
    SetEnvironmentVariableW(L"STANDIN_ACCEPT", accepted.c_str());

    std::wstring folder = random() % 5 == 0 ? work / L"missing" : work.Path();
    std::wstring actionData;
    if (random() % 6 != 0) actionData = std::wstring(L"/reqversion=") + versions[random() % std::size(versions)] + L" ";
    actionData += L"/action=install ";
    // Without a path the last argument is an option, which the DLL writes as a relative file: an
    // error to the check, though the DLL goes on.
    bool relative = random() % 8 == 0;
    if (!relative) actionData += L"\"" + folder + L"\\app config.config\"";

    DeleteFileW((work / L"install.log").c_str());
    ProcessRun check = RunCheck(actionData);
    // The check's child loads the library, so its DllMain runs, as in the action; ManagedInstall
    // never does.
    for (const std::string& line : ReadLines(work / L"install.log")) {
      EXPECT_EQ(line.rfind("attach ", 0), 0u) << "the check ran InstallUtilLib.dll's code: " << line;
    }

    InstallerSession session;
    session.SetActionData(actionData);
    libraryLoads.clear();
    UINT launched = dll.Launch(session.Handle());
    std::string chosen = libraryLoads.empty() ? "none" : "\"" + Utf8(libraryLoads.back()) + "\"";
    ran += launched == 0;

    SCOPED_TRACE("round " + std::to_string(round) + ", action data " + Utf8(actionData) + "\n" + check.output);
    // Where the DLL stops before it chooses, the check says so, and what it would take after.
    std::string said = LineAfter(check.output, "chosen: ");
    EXPECT_TRUE(said == chosen || said.rfind(chosen + ": the action stops before it chooses", 0) == 0) << said;
    EXPECT_EQ(check.status, launched == 0 && !relative ? 0u : 1u);
    EXPECT_LE(libraryLoads.size(), 1u);
    DeleteFileW((folder + L"\\app config.config").c_str());
  }
  std::printf("%d of 120 generated cases reached ManagedInstall\n", ran);
  EXPECT_GT(ran, 10);
  EXPECT_LT(ran, 110);
}

// The one reason is given, although the directory would match without the control character.
TEST(CheckMachine, SaysThatAVersionXmlCannotCarryEndsTheActionWith1) {
  InstallRuntimeLoader(RuntimeLoader::kFull);
  ScratchDir work;
  ScopedEnv accept(L"STANDIN_ACCEPT", L"v2.0.50727|");
  FrameworkTree tree;
  tree.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  std::wstring actionData = L"/reqversion=2.0.50727\u001F \"" + (work / L"app.config") + L"\"";
  ProcessRun check = RunCheck(actionData);
  EXPECT_EQ(check.status, 1u) << check.output;
  EXPECT_EQ(LineAfter(check.output, "custact-check : error CUST1008: "),
            "the action would end with 1: the required version holds a control character that "
            "XML cannot carry") << check.output;
  InstallerSession session;
  session.SetActionData(actionData);
  CustactDll dll;
  EXPECT_EQ(dll.Launch(session.Handle()), 1u);
  EXPECT_FALSE(FileExists(work / L"app.config"));
}

TEST(CheckMachine, NamesALibraryBuiltForTheOtherArchitecture) {
  InstallRuntimeLoader(RuntimeLoader::kFull);
  ScratchDir work;
  ScopedEnv accept(L"STANDIN_ACCEPT", L"v2.0.50727|");
  FrameworkTree tree;
  tree.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  // The same library with the other machine in its file header: a bad image for this process.
  std::wstring library = tree.Directory(L"v2.0.50727") + L"\\InstallUtilLib.dll";
  std::string bytes = ReadFileBytes(library);
  uint32_t header = *reinterpret_cast<const uint32_t*>(bytes.data() + 0x3C);
  uint16_t other = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64;
  bytes.replace(header + 4, 2, reinterpret_cast<const char*>(&other), 2);
  WriteFileBytes(library, bytes);

  std::wstring actionData = L"/reqversion=2.0.50727 \"" + (work / L"app.config") + L"\"";
  ProcessRun check = RunCheck(actionData);
  EXPECT_EQ(check.status, 1u) << check.output;
  EXPECT_NE(check.output.find("InstallUtilLib.dll is refused by the loader (error 193"), std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find(sizeof(void*) == 8 ? "it is built for x86, and this x64 action cannot load it"
                                                 : "it is built for x64, and this x86 action cannot load it"),
            std::string::npos) << check.output;
  InstallerSession session;
  session.SetActionData(actionData);
  CustactDll dll;
  EXPECT_EQ(dll.Launch(session.Handle()), 1u);
}

}  // namespace
