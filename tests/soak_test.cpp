// Ten thousand calls through the built DLL in one process, cycling through every outcome:
// afterwards the process holds the same handles, heap bytes and modules as before.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/windows_env.h"

#include <tlhelp32.h>

namespace {

// Wine does not count handles for GetProcessHandleCount; each open handle answers this instead.
DWORD HandleCount() {
  DWORD count = 0;
  for (UINT_PTR value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

SIZE_T HeapBytesInUse() {
  SIZE_T bytes = 0;
  HANDLE heap = GetProcessHeap();
  HeapLock(heap);
  PROCESS_HEAP_ENTRY entry = {};
  while (HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) bytes += entry.cbData;
  }
  HeapUnlock(heap);
  return bytes;
}

std::set<std::wstring> LoadedModules() {
  std::set<std::wstring> modules;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  MODULEENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
    modules.insert(entry.szExePath);
  }
  CloseHandle(snapshot);
  return modules;
}

struct Outcome {
  const char* name;
  UINT expected;
};

const Outcome kOutcomes[] = {
    {"success", 0},          {"ManagedInstall fails", 1603},  {"no runtime loader", 1},
    {"empty action data", 1}, {"write fails", 1},              {"no framework directory", 1},
    {"no InstallUtilLib.dll", 1}, {"no ManagedInstall", 1},
};

class Soak {
 public:
  Soak() {
    tree_.Add(L"ok", L"fv_2_0_50727_42");
    tree_.Add(L"nolib", L"fv_2_0_50727_42", L"");
    tree_.Add(L"noexport", L"fv_2_0_50727_42", L"without-managedinstall");
    good_.SetActionData(L"/reqversion=2.0.50727 \"" + (work_ / L"a b.config") + L"\"");
    badPath_.SetActionData(L"/reqversion=2.0.50727 \"" + (work_ / L"missing\\a.config") + L"\"");
  }

  // Sets up the outcome, makes the call, and checks its result and the error mode.
  void Call(const Outcome& outcome) {
    std::string name = outcome.name;
    bool noLoader = name == "no runtime loader";
    if (noLoader) InstallRuntimeLoader(RuntimeLoader::kWithoutGetCorVersion);
    const wchar_t* accept = name == "no framework directory" ? L""
                            : name == "no InstallUtilLib.dll" ? L"nolib|"
                            : name == "no ManagedInstall"     ? L"noexport|"
                                                              : L"ok|";
    SetEnvironmentVariableW(L"STANDIN_ACCEPT", accept);
    SetEnvironmentVariableW(L"STANDIN_RESULT", name == "ManagedInstall fails" ? L"1603" : L"0");
    MSIHANDLE session = name == "empty action data" ? empty_.Handle()
                        : name == "write fails"     ? badPath_.Handle()
                                                    : good_.Handle();
    UINT errorMode = GetErrorMode();
    ASSERT_EQ(dll_.Launch(session), outcome.expected) << outcome.name;
    ASSERT_EQ(GetErrorMode(), errorMode) << outcome.name;
    if (noLoader) InstallRuntimeLoader(RuntimeLoader::kFull);
  }

 private:
  ScratchDir work_;
  FrameworkTree tree_;
  InstallerSession good_, badPath_, empty_;
  CustactDll dll_;
};

TEST(Soak, TenThousandCallsLeaveNoHandleHeapBlockOrModuleBehind) {
  InstallRuntimeLoader(RuntimeLoader::kFull);
  ScopedEnv accept(L"STANDIN_ACCEPT", L"");
  ScopedEnv result(L"STANDIN_RESULT", L"0");
  Soak soak;
  // One round first, so that the platform's own first-use allocations are behind us.
  for (const Outcome& outcome : kOutcomes) soak.Call(outcome);

  DWORD handles = HandleCount();
  SIZE_T heapBytes = HeapBytesInUse();
  std::set<std::wstring> modules = LoadedModules();
  // The measures must see something, or equal figures prove nothing.
  ASSERT_GT(handles, 0u);
  ASSERT_GT(heapBytes, 0u);
  // The module list must show what a leak would leave: a library the calls load, listed while it
  // is loaded and gone once it is freed.
  HMODULE library = LoadLibraryW(FixturePath(L"installutil\\full\\InstallUtilLib.dll").c_str());
  ASSERT_NE(library, nullptr);
  wchar_t libraryPath[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(library, libraryPath, MAX_PATH), 0u);
  bool listedWhileLoaded = LoadedModules().count(libraryPath) == 1;
  FreeLibrary(library);
  ASSERT_TRUE(listedWhileLoaded) << Utf8(libraryPath);
  ASSERT_EQ(LoadedModules(), modules) << "a freed library is still listed";
  constexpr int kCalls = 10000;
  for (int i = 0; i < kCalls; ++i) {
    soak.Call(kOutcomes[i % (sizeof kOutcomes / sizeof kOutcomes[0])]);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(HandleCount(), handles);
  EXPECT_EQ(HeapBytesInUse(), heapBytes);
  EXPECT_EQ(LoadedModules(), modules);
}

}  // namespace
