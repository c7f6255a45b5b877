// The exported entry point, called through the built DLL, with the stand-in framework; and the
// same run sequence linked into this program, failing each of its allocations in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry/entry.h"
#include "support/action_data_model.h"
#include "support/allocation_failure.h"
#include "support/windows_env.h"

namespace {

using model::ConfigFileFor;

class EntryTest : public ::testing::Test {
 protected:
  // The accept list holds directory names, each ended by a bar. A tree directory whose name is not
  // in it is not chosen, so a test that adds another name must set STANDIN_ACCEPT again.
  EntryTest()
      : configPath_(work_ / L"app config.config"),
        installLog_(L"STANDIN_INSTALL_LOG", work_ / L"install.log"),
        mscoreeLog_(L"STANDIN_MSCOREE_LOG", work_ / L"mscoree.log"),
        configEnv_(L"STANDIN_CONFIG_PATH", configPath_),
        accept_(L"STANDIN_ACCEPT", L"v2.0.50727|v4.0.30319|plain|"),
        result_(L"STANDIN_RESULT", L"0") {
    InstallRuntimeLoader(RuntimeLoader::kFull);
  }

  // The space after /LogFile= makes the path an argument of its own, and the last one, which is
  // where the DLL looks for it. The quotes are needed because the file name holds a space.
  std::wstring ActionData(const std::wstring& option) const {
    return option + L" /LogFile= \"" + configPath_ + L"\"";
  }
  // One call through the export, and what every call must leave as it was.
  UINT Launch() {
    // The error mode belongs to the whole process, so a call that changed it and did not put it
    // back would alter its host.
    UINT errorMode = GetErrorMode();
    UINT result = dll_.Launch(session_.Handle());
    EXPECT_EQ(GetErrorMode(), errorMode);
    // A library still loaded here would also spoil the next call's log, since a second load of a
    // loaded DLL does not run its attach code again.
    EXPECT_FALSE(IsModuleLoaded(L"mscoree.dll"));
    EXPECT_FALSE(IsModuleLoaded(L"InstallUtilLib.dll"));
    return result;
  }
  // The log grows over calls: a test that launches more than once must delete the file between
  // calls or expect the lines of all of them.
  std::vector<std::string> InstallLog() const { return ReadLines(work_ / L"install.log"); }
  // Whether GetRequestedRuntimeInfo was called.
  bool Probed() const {
    for (const std::string& line : ReadLines(work_ / L"mscoree.log")) {
      if (line.compare(0, 5, "name=") == 0) return true;
    }
    return false;
  }
  // What the stand-in records of one whole ManagedInstall run from `directory`.
  std::vector<std::string> ManagedInstallRun(const std::wstring& directory,
                                             const std::wstring& actionData,
                                             const std::string& version,
                                             const std::string& result = "0") const {
    // The lines stand in the order of events. The last one fixes a rule of the DLL: the library is
    // freed while the configuration file still exists, and the file is deleted only after that.
    return {"attach " + Utf8(directory + L"\\InstallUtilLib.dll"),
            "handle=" + std::to_string(session_.Handle()),
            "process=" + Utf8(GetCommandLineW()),
            "customactiondata=" + Utf8(actionData),
            "config=" + Hex(ConfigFileFor(version)),
            "result=" + result,
            "detach config=present"};
  }

  // The order of these members matters: configPath_ and the log variables are built from work_, so
  // it must come first. Destruction runs the other way, with the DLL going first and the scratch
  // directory last.
  ScratchDir work_;
  std::wstring configPath_;
  ScopedEnv installLog_, mscoreeLog_, configEnv_, accept_, result_;
  FrameworkTree tree_;
  InstallerSession session_;
  CustactDll dll_;
};

// --- The failure table -------------------------------------------------------------------------

TEST_F(EntryTest, WithoutRuntimeLoaderEndsWith1BeforeReadingTheActionData) {
  // A directory that would match is present, so the loader alone can be the reason for the
  // failure.
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  session_.SetActionData(ActionData(L"/reqversion=2.0.50727"));
  // Counts the DLL's reads of the property. Zero calls shows that the loader is checked before the
  // session is asked for anything.
  PropertyGetterCounter getter(dll_.Module());
  for (RuntimeLoader loader : {RuntimeLoader::kNone, RuntimeLoader::kWithoutGetCorVersion}) {
    InstallRuntimeLoader(loader);
    EXPECT_EQ(Launch(), 1u);
    EXPECT_EQ(getter.Calls(), 0);
    EXPECT_FALSE(FileExists(configPath_));
    EXPECT_TRUE(InstallLog().empty());
  }
}

// The session is given no action data at all. The matching directory is there so that a DLL that
// went on regardless would be seen to probe or load.
TEST_F(EntryTest, EmptyActionDataEndsWith1WithoutWritingOrSeeking) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  EXPECT_EQ(Launch(), 1u);
  EXPECT_FALSE(Probed());
  EXPECT_TRUE(InstallLog().empty());
}

TEST_F(EntryTest, FailedWriteEndsWith1WithoutSeekingOrLoading) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  // In turn: a folder that does not exist, an empty quoted path, nothing but white space, and a
  // version with a control character. The last names a path that could be written, so the missing
  // file shows that the version is refused before the file is created.
  for (const std::wstring& actionData :
       {L"/reqversion=2.0.50727 \"" + work_.Path() + L"\\missing\\app.config\"",
        std::wstring(L"/reqversion=2.0.50727 \"\""), std::wstring(L" \t"),
        L"/reqversion=2.0.50727\u0001 \"" + configPath_ + L"\""}) {
    session_.SetActionData(actionData);
    EXPECT_EQ(Launch(), 1u);
    EXPECT_FALSE(FileExists(configPath_));
    EXPECT_FALSE(Probed());
    EXPECT_TRUE(InstallLog().empty());
  }
}

TEST_F(EntryTest, NoFrameworkDirectoryEndsWith1AndLeavesTheFile) {
  // The version matches, but the name is not in the accept list set by the constructor. The probe
  // therefore runs and still yields no directory.
  tree_.Add(L"unaccepted", L"fv_2_0_50727_42");
  session_.SetActionData(ActionData(L"/reqversion=2.0.50727"));
  EXPECT_EQ(Launch(), 1u);
  EXPECT_TRUE(Probed());
  EXPECT_EQ(ReadFileBytes(configPath_), ConfigFileFor("2.0.50727"));
  EXPECT_TRUE(InstallLog().empty());
}

TEST_F(EntryTest, MissingManagedInstallerLibraryEndsWith1AndLeavesTheFile) {
  // The empty third argument leaves the directory without InstallUtilLib.dll, so it is chosen by
  // its version and the load then fails.
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42", L"");
  session_.SetActionData(ActionData(L"/reqversion=2.0.50727"));
  EXPECT_EQ(Launch(), 1u);
  EXPECT_EQ(ReadFileBytes(configPath_), ConfigFileFor("2.0.50727"));
}

TEST_F(EntryTest, MissingExportFreesTheLibraryEndsWith1AndLeavesTheFile) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42", L"without-managedinstall");
  session_.SetActionData(ActionData(L"/reqversion=2.0.50727"));
  EXPECT_EQ(Launch(), 1u);
  // Attach and detach with nothing between them: the library was loaded and freed, and no
  // ManagedInstall ran.
  EXPECT_EQ(InstallLog(), (std::vector<std::string>{
      "attach " + Utf8(tree_.Directory(L"v2.0.50727") + L"\\InstallUtilLib.dll"),
      "detach config=present"}));
  EXPECT_EQ(ReadFileBytes(configPath_), ConfigFileFor("2.0.50727"));
}

TEST_F(EntryTest, ManagedInstallResultIsReturnedUnchangedAndTheFileDeleted) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  tree_.Add(L"v4.0.30319", L"fv_4_0_30319_1");
  // The option is in capitals on purpose. If its case counted, the version would be taken as
  // empty, and neither the directory nor the file's contents would be those expected below.
  std::wstring actionData = ActionData(L"/REQVERSION=2.0.50727");
  session_.SetActionData(actionData);
  for (const wchar_t* result : {L"0", L"1", L"1603", L"0xFFFFFFFF"}) {
    DeleteFileW((work_ / L"install.log").c_str());
    SetEnvironmentVariableW(L"STANDIN_RESULT", result);
    // Base 0 lets the prefix decide, as in 1603 for decimal and 0xFFFFFFFF for 4294967295. The log
    // holds the decimal form, hence to_string of the number and not the text of the variable.
    UINT expected = static_cast<UINT>(wcstoul(result, nullptr, 0));
    EXPECT_EQ(Launch(), expected);
    EXPECT_EQ(InstallLog(), ManagedInstallRun(tree_.Directory(L"v2.0.50727"), actionData,
                                              "2.0.50727", std::to_string(expected)));
    EXPECT_FALSE(FileExists(configPath_));
  }
}

// A forward slash at the end is treated as part of the name, so a backslash is still added after
// it; a backslash at the end is not doubled.
TEST(ManagedInstallerPath, OnlyABackslashCountsAsTheSeparator) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"C:\\fw\\v2.0", L"C:\\fw\\v2.0\\InstallUtilLib.dll"},
      {L"C:\\fw\\v2.0\\", L"C:\\fw\\v2.0\\InstallUtilLib.dll"},
      {L"C:\\fw\\v2.0/", L"C:\\fw\\v2.0/\\InstallUtilLib.dll"},
  };
  for (const auto& [directory, path] : cases) {
    WideString library = ManagedInstallerPath(WideString(directory, static_cast<int32_t>(wcslen(directory))));
    EXPECT_EQ(std::wstring(library.Terminated(), library.Length()), path);
  }
}

// --- Choosing the directory --------------------------------------------------------------------

TEST_F(EntryTest, WithoutTheRequiredVersionTheNewestIsUsedAndTheFileStillNamesIt) {
  // Neither directory has version 1.1.4322, so the choice falls to 4.0.30319, while the file must
  // keep the version that was asked for.
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  tree_.Add(L"v4.0.30319", L"fv_4_0_30319_1");
  std::wstring actionData = ActionData(L"/reqversion=1.1.4322");
  session_.SetActionData(actionData);
  EXPECT_EQ(Launch(), 0u);
  EXPECT_EQ(InstallLog(), ManagedInstallRun(tree_.Directory(L"v4.0.30319"), actionData, "1.1.4322"));
}

TEST_F(EntryTest, WithoutTheOptionTheEmptyVersionIsWrittenAndMatched) {
  // Added with an empty mscorlib name, this directory matches the empty version and is taken
  // although v4.0.30319 is newer.
  tree_.Add(L"plain", L"");
  tree_.Add(L"v4.0.30319", L"fv_4_0_30319_1");
  std::wstring actionData = ActionData(L"/other");
  session_.SetActionData(actionData);
  EXPECT_EQ(Launch(), 0u);
  EXPECT_EQ(InstallLog(), ManagedInstallRun(tree_.Directory(L"plain"), actionData, ""));
}

TEST_F(EntryTest, MarkupInTheVersionIsEscapedInTheFileButMatchedAsItIs) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  tree_.Add(L"markup", L"markup");
  tree_.Add(L"v4.0.30319", L"fv_4_0_30319_1");
  // The constructor's list lacks the markup directory. The newer v4.0.30319 is accepted too, so
  // matching the escaped text instead of the raw 4.0&<> would end there and fail the test.
  SetEnvironmentVariableW(L"STANDIN_ACCEPT", L"v2.0.50727|markup|v4.0.30319|");
  std::wstring actionData = ActionData(L"/reqversion=4.0&<>");
  session_.SetActionData(actionData);
  EXPECT_EQ(Launch(), 0u);
  EXPECT_EQ(InstallLog(), ManagedInstallRun(tree_.Directory(L"markup"), actionData, "4.0&amp;&lt;&gt;"));
}

// Escaping before the conversion would find no markup in these characters, and the conversion
// would then put a bare & or < into the XML.
TEST_F(EntryTest, FullWidthFormsAreEscapedAfterTheConversionAndMatchedAsGiven) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  tree_.Add(L"markup", L"markup");
  tree_.Add(L"v4.0.30319", L"fv_4_0_30319_1");
  SetEnvironmentVariableW(L"STANDIN_ACCEPT", L"v2.0.50727|markup|v4.0.30319|");
  ScopedThreadLocale english(MAKELCID(0x409, SORT_DEFAULT));  // code page 1252
  // Code page 1252 writes these as & < >, but the version as given is not the markup
  // directory's 4.0&<>: the newest directory is used.
  std::wstring actionData = ActionData(L"/reqversion=4.0\uFF06\uFF1C\uFF1E");
  session_.SetActionData(actionData);
  EXPECT_EQ(Launch(), 0u);
  EXPECT_EQ(InstallLog(),
            ManagedInstallRun(tree_.Directory(L"v4.0.30319"), actionData, "4.0&amp;&lt;&gt;"));
}

// While the file is written, others may read it but neither write nor delete it.
std::wstring writtenPath;
std::vector<DWORD> openErrors;
void* realWrite = nullptr;
// Stands in for the DLL's WriteFile and tries to open the same file three ways before passing the
// write on, while the DLL's own handle is still open.
BOOL WINAPI CheckingWriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written,
                              LPOVERLAPPED overlapped) {
  for (DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}, DWORD{DELETE}}) {
    // All sharing is granted here, so a refusal can come only from the share mode of the DLL's
    // handle. Without FILE_SHARE_WRITE even the read would fail, because that handle is open for
    // writing.
    HANDLE other = CreateFileW(writtenPath.c_str(), access,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    openErrors.push_back(other == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  }
  return reinterpret_cast<decltype(&WriteFile)>(realWrite)(file, bytes, count, written, overlapped);
}

TEST_F(EntryTest, TheFileIsSharedForReadingOnlyWhileItIsWritten) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  session_.SetActionData(ActionData(L"/reqversion=2.0.50727"));
  writtenPath = configPath_;
  openErrors.clear();
  {
    // The hook lives only in this block, and the original address must be stored before Launch,
    // because the replacement calls through it.
    ImportHook hook(dll_.Module(), "KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(CheckingWriteFile));
    realWrite = hook.Original();
    EXPECT_EQ(Launch(), 0u);
  }
  // Three entries for the three kinds of access also mean that the whole file went out in a single
  // WriteFile call.
  EXPECT_EQ(openErrors, (std::vector<DWORD>{ERROR_SUCCESS, ERROR_SHARING_VIOLATION,
                                            ERROR_SHARING_VIOLATION}));
  // ManagedInstall itself read the file.
  EXPECT_EQ(InstallLog(), ManagedInstallRun(tree_.Directory(L"v2.0.50727"),
                                            ActionData(L"/reqversion=2.0.50727"), "2.0.50727"));
}

TEST_F(EntryTest, FileAlreadyGoneLeavesTheResultAsItIs) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  session_.SetActionData(ActionData(L"/reqversion=2.0.50727"));
  ScopedEnv deleteConfig(L"STANDIN_DELETE_CONFIG", L"1");
  SetEnvironmentVariableW(L"STANDIN_RESULT", L"7");
  EXPECT_EQ(Launch(), 7u);
}

TEST_F(EntryTest, TwoCallsInOneProcessEachLoadAndFreeTheLibraryOnce) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  std::wstring actionData = ActionData(L"/reqversion=2.0.50727");
  session_.SetActionData(actionData);
  EXPECT_EQ(Launch(), 0u);
  EXPECT_EQ(Launch(), 0u);
  std::vector<std::string> once = ManagedInstallRun(tree_.Directory(L"v2.0.50727"), actionData, "2.0.50727");
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  // Had the first call kept the library loaded, its detach line and the second attach line would
  // be absent.
  EXPECT_EQ(InstallLog(), twice);
}

// --- Running out of memory anywhere in the call ------------------------------------------------

// Side effects of the run, each with the number of allocations made before it.
std::vector<std::pair<std::string, uint32_t>> sideEffects;
void* realCreateFile = nullptr;
void* realLoadLibrary = nullptr;
HANDLE WINAPI RecordingCreateFile(LPCWSTR path, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE templateFile) {
  // The count is taken before the call is passed on, so allocations made inside the call itself
  // are not included.
  sideEffects.emplace_back("CreateFileW", test_heap::Allocations());
  return reinterpret_cast<decltype(&CreateFileW)>(realCreateFile)(path, access, share, security,
                                                                 disposition, flags, templateFile);
}
HMODULE WINAPI RecordingLoadLibrary(LPCWSTR name) {
  sideEffects.emplace_back("LoadLibraryW", test_heap::Allocations());
  return reinterpret_cast<decltype(&LoadLibraryW)>(realLoadLibrary)(name);
}

TEST_F(EntryTest, EveryAllocationFailureEndsWith1WithNoLaterSideEffect) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  tree_.Add(L"v4.0.30319", L"fv_4_0_30319_1");
  tree_.Add(L"plain", L"");
  session_.SetActionData(ActionData(L"/reqversion=4.0.30319"));
  // The null module means this program's own imports: the sequence under test is linked in here
  // and does not go through the DLL.
  ImportHook createFile(nullptr, "KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(RecordingCreateFile));
  ImportHook loadLibrary(nullptr, "KERNEL32.dll", "LoadLibraryW", reinterpret_cast<void*>(RecordingLoadLibrary));
  realCreateFile = createFile.Original();
  realLoadLibrary = loadLibrary.Original();
  MSIHANDLE handle = session_.Handle();
  // Lengths beyond the first call's buffers, so that the probe's own buffers are allocated too.
  ScopedEnv reported(L"STANDIN_DIRECTORY_LENGTH", L"300");
  // The first function is a run in which nothing fails; the second is called with the number of
  // the allocation that is to fail.
  ForEachAllocation([&] { EXPECT_EQ(LaunchDotNetCustomAction(handle), 0u); }, [&](uint32_t failAt) {
    // The previous round ended with a successful call, which left log lines and recorded effects.
    // Without this clearing they would be blamed on the failing run.
    DeleteFileW(configPath_.c_str());
    DeleteFileW((work_ / L"install.log").c_str());
    sideEffects.clear();
    UINT result = LaunchDotNetCustomAction(handle);
    EXPECT_FALSE(IsModuleLoaded(L"mscoree.dll"));
    EXPECT_FALSE(IsModuleLoaded(L"InstallUtilLib.dll"));
    EXPECT_EQ(result, 1u) << failAt;
    EXPECT_TRUE(InstallLog().empty()) << "ManagedInstall ran after failing allocation " << failAt;
    for (const auto& [call, allocationsBefore] : sideEffects) {
      // With allocation 5 failing, an effect recorded after 4 allocations came before the failure
      // and is allowed; one recorded after 5 means that the run went on past it.
      EXPECT_LT(allocationsBefore, failAt) << call << " after failing allocation " << failAt;
    }
    // Ends the forced failure, so that the next call shows whether the failed one left anything
    // behind that stops a normal run.
    test_heap::Reset();
    EXPECT_EQ(LaunchDotNetCustomAction(handle), 0u) << "the call after failing allocation " << failAt;
  });
}

}  // namespace
