// The framework locator: the runtime loader, the install root, the listing and both queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/framework_locator.h"
#include "support/allocation_failure.h"
#include "support/failing_heap.h"
#include "support/wide_text.h"
#include "support/windows_env.h"

namespace {

// Counts calls that reach CountingRegOpen. The hook has a fixed signature and no context argument,
// so the count and the real function's address live in globals.
int registryOpens = 0;
void* realRegOpen = nullptr;
// Counts the call and forwards it unchanged, so the locator sees the real registry. realRegOpen
// has to be set from the hook before the code under test opens a key.
LONG WINAPI CountingRegOpen(HKEY key, LPCWSTR path, DWORD options, REGSAM access, PHKEY result) {
  ++registryOpens;
  return reinterpret_cast<LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY)>(realRegOpen)(
      key, path, options, access, result);
}

// Sets up a loader, a log, an empty list of accepted names and a framework tree for each test. A
// test adds directories, calls Accept, runs a locator and then compares its results with the log.
class LocatorTest : public ::testing::Test {
 protected:
  // log_ is declared before logEnv_ because the variable's value is a path inside that directory.
  // Acceptance starts empty, so the loader accepts no name until a test calls Accept.
  LocatorTest()
      : logEnv_(L"STANDIN_MSCOREE_LOG", log_ / L"mscoree.log"), acceptEnv_(L"STANDIN_ACCEPT", L"") {
    InstallRuntimeLoader(RuntimeLoader::kFull);
  }
  // Locators are locals of the test bodies and are gone by now, so a loader still in the process
  // means that a load was not matched by a release.
  ~LocatorTest() override {
    EXPECT_FALSE(IsModuleLoaded(L"mscoree.dll")) << "the runtime loader is still loaded";
  }

  // Replaces the whole list, so a test that widens it must repeat the earlier names. Each name
  // ends with a bar, as in "v2.0.50727|v4.0.30319|".
  static void Accept(const std::wstring& names) { SetEnvironmentVariableW(L"STANDIN_ACCEPT", names.c_str()); }
  // The stand-in's record: its loads, and its calls of GetRequestedRuntimeInfo.
  std::vector<std::string> Log() const { return ReadLines(log_ / L"mscoree.log"); }
  // Keeps the log's order, which lets tests compare the sequence of calls as well as their number.
  std::vector<std::string> Lines(const std::string& start) const {
    std::vector<std::string> lines;
    for (const std::string& line : Log()) {
      if (line.compare(0, start.size(), start) == 0) lines.push_back(line);
    }
    return lines;
  }
  std::vector<std::string> Probes() const { return Lines("name="); }
  std::vector<std::string> Loads() const { return Lines("attach "); }
  void ClearLog() const { DeleteFileW((log_ / L"mscoree.log").c_str()); }
  // The probed names; a name the loader accepts on the first call is asked once.
  std::vector<std::string> ProbedNames() const {
    std::vector<std::string> names;
    // In "name=v2.0 exe=null" the first space is at 9, so four characters are taken from position
    // 5. A name with a space in it would be cut short.
    for (const std::string& line : Probes()) names.push_back(line.substr(5, line.find(' ') - 5));
    return names;
  }
  // Subdirectory names in the order the file system gives them.
  std::vector<std::wstring> ListedOrder() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((tree_.Root() + L"*").c_str(), &entry);
    // FindFirstFileW has already delivered an entry, so the body runs before the first
    // FindNextFileW. The "." and ".." entries are directories too and stay in the result.
    do {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) names.push_back(entry.cFileName);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
  }
  // `names` in the order the file system lists them.
  std::vector<std::wstring> Listed(const std::vector<std::wstring>& names) const {
    // Walks the directory listing, not `names`, so front() and back() give the first and last
    // entry that the locator meets. Tests need this because the file system promises no particular
    // order.
    std::vector<std::wstring> listed;
    for (const std::wstring& name : ListedOrder()) {
      if (std::find(names.begin(), names.end(), name) != names.end()) listed.push_back(name);
    }
    return listed;
  }

  ScratchDir log_;
  ScopedEnv logEnv_;
  ScopedEnv acceptEnv_;
  FrameworkTree tree_;
};

// --- Construction and the install root ---------------------------------------------------------

TEST_F(LocatorTest, WithoutUsableRuntimeLoaderNothingIsReadOrFound) {
  // The directory is present and its name accepted, so the empty results below can come from
  // nothing but the unusable loader.
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  Accept(L"v2.0.50727|");
  for (RuntimeLoader loader : {RuntimeLoader::kNone, RuntimeLoader::kWithoutGetCorVersion}) {
    InstallRuntimeLoader(loader);
    // The hook must be in place before the locator is constructed, since construction is where the
    // install root would be read.
    ImportHook hook(nullptr, "ADVAPI32.dll", "RegOpenKeyExW", reinterpret_cast<void*>(CountingRegOpen));
    realRegOpen = hook.Original();
    registryOpens = 0;
    FrameworkLocator locator;
    EXPECT_FALSE(locator.HasRuntimeLoader());
    EXPECT_EQ(Text(locator.InstallRoot()), L"");
    EXPECT_EQ(registryOpens, 0);
    EXPECT_EQ(Text(locator.FindFrameworkDirectory(Wide(L"2.0.50727"))), L"");
    EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), L"");
    // The locator is still alive here: a loader without GetCorVersion is released at once, not
    // when the locator goes.
    EXPECT_FALSE(IsModuleLoaded(L"mscoree.dll"));
  }
  EXPECT_TRUE(Probes().empty());
}

TEST_F(LocatorTest, WithRuntimeLoaderReadsTheRootAndNeverCallsGetCorVersion) {
  // SEM_NOGPFAULTERRORBOX is 2 and shows up as errormode=2 in the log. Probes log errormode=1, so
  // the value also tells a load at construction from a load by a probe.
  SetErrorMode(SEM_NOGPFAULTERRORBOX);
  FrameworkLocator locator;
  EXPECT_TRUE(locator.HasRuntimeLoader());
  EXPECT_EQ(Text(locator.InstallRoot()), tree_.Root());
  // Loaded once from the system directory, under the caller's error mode, and never called.
  std::wstring systemDirectory = SystemDirectory();
  std::string loader(systemDirectory.begin(), systemDirectory.end());
  // Comparing the whole log also shows that construction and reading the root make no probe.
  EXPECT_EQ(Log(), (std::vector<std::string>{"attach " + loader + "\\mscoree.dll errormode=2"}));
  // The error mode belongs to the process, so it is put back for the tests that follow.
  SetErrorMode(0);
}

// `read` is kept apart from `root` because an empty root can be a successful read, as with a lone
// terminator, or the result of a failed one.
struct RootCase {
  const char* what;
  DWORD type;
  std::wstring data;  // written as is, without a terminator unless it holds one
  bool read;
  std::wstring root;
};

// The limit is on the bytes stored, not on the characters. 255 characters and a terminator make
// 512 bytes and are read; one character more makes 514 and is refused; 256 characters without a
// terminator are 512 bytes again and are read in full. The text ends at the first NUL or, without
// one, at the end of the data.
TEST(ReadInstallRoot, ValuesOfEveryShape) {
  const std::wstring longest(255, L'r');
  const RootCase cases[] = {
      {"REG_SZ", REG_SZ, std::wstring(L"C:\\fw\\") + L'\0', true, L"C:\\fw\\"},
      {"REG_EXPAND_SZ, unexpanded", REG_EXPAND_SZ, std::wstring(L"%SystemRoot%\\fw\\") + L'\0',
       true, L"%SystemRoot%\\fw\\"},
      {"binary without terminator", REG_BINARY, L"C:\\abc", true, L"C:\\abc"},
      {"data starting with NUL", REG_SZ, std::wstring(L"\0C:\\x", 5), true, L""},
      {"empty", REG_SZ, std::wstring(1, L'\0'), true, L""},
      {"255 characters and terminator", REG_SZ, longest + L'\0', true, longest},
      {"256 characters and terminator", REG_SZ, longest + L"r" + L'\0', false, L""},
      {"256 characters, no terminator", REG_BINARY, longest + L"r", true, longest + L"r"},
  };
  FrameworkKey key;
  for (const RootCase& c : cases) {
    // The size comes from the string's length, so an embedded or absent terminator reaches the
    // registry exactly as the row spells it. One key serves all rows, and each row overwrites the
    // value of the one before.
    key.SetInstallRoot(c.type, c.data.data(), static_cast<DWORD>(c.data.size() * sizeof(wchar_t)));
    WideString root;
    EXPECT_EQ(ReadInstallRoot(root), c.read) << c.what;
    EXPECT_EQ(Text(root), c.root) << c.what;
  }
}

TEST(ReadInstallRoot, MissingValueOrKeyIsNotRead) {
  {
    // Here the key exists but holds no install root; after this scope the key itself is removed.
    // Both must report false rather than an empty root that was read.
    FrameworkKey key;
    WideString root;
    EXPECT_FALSE(ReadInstallRoot(root));
  }
  RemoveFrameworkKey();
  WideString root;
  EXPECT_FALSE(ReadInstallRoot(root));
}

TEST_F(LocatorTest, UnreadableRootFindsNothingAndListsNothing) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  Accept(L"v2.0.50727|");
  // This is the length that the table above refuses once a terminator follows it.
  std::wstring tooLong(256, L'r');
  tree_.Key().SetInstallRoot(tooLong);
  FrameworkLocator locator;
  EXPECT_TRUE(locator.HasRuntimeLoader());
  EXPECT_EQ(Text(locator.InstallRoot()), L"");
  // An empty required version would match a directory without a version, so the empty result shows
  // that nothing was listed. The unread root must not turn into a search of the current directory.
  EXPECT_EQ(Text(locator.FindFrameworkDirectory(WideString())), L"");
  EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), L"");
  EXPECT_TRUE(Probes().empty());
}

// --- Listing and probing -------------------------------------------------------------------

TEST_F(LocatorTest, DotEntriesReachTheProbeAndFilesNever) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  tree_.Add(L"other", L"");
  // A plain file with a version-like name: it must be left out by its attributes, before its name
  // is put to the loader.
  tree_.AddFile(L"v4.0.30319");
  Accept(L".|v2.0.50727|");
  FrameworkLocator locator;
  FrameworkListing listing = locator.ListFrameworkDirectories();

  std::vector<std::string> probed = ProbedNames();
  // Sorted because the file system's order is not part of what is tested here.
  std::sort(probed.begin(), probed.end());
  EXPECT_EQ(probed, (std::vector<std::string>{".", "..", "other", "v2.0.50727"}));
  // A library that is still loaded does not attach again, so five records mean that it was
  // released after construction and after each of the four probes.
  EXPECT_EQ(Loads().size(), 1u + 4) << "construction, then once per probe";
  ASSERT_EQ(listing.Count(), 2);
  std::vector<std::wstring> listed = {Text(listing.Directory(0)), Text(listing.Directory(1))};
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::wstring>{tree_.Root() + L".", tree_.Root() + L"v2.0.50727"}));
  for (int32_t i = 0; i < listing.Count(); ++i) {
    // "." is listed because the loader accepted it, although no version was read for it.
    // Acceptance decides what enters the listing, and an empty version does not keep an entry out.
    bool dot = Text(listing.Directory(i)) == tree_.Root() + L".";
    EXPECT_EQ(Text(listing.Version(i)), dot ? L"" : L"2.0.50727");
  }
}

TEST_F(LocatorTest, ProbeAsksWithRealBuffersAndAgainOnlyWhenTheyAreTooSmall) {
  Accept(L"v2.0|");
  // A mode that differs from the probe's own. The log shows errormode=1, SEM_FAILCRITICALERRORS,
  // during the calls, and the later SetErrorMode(0) returns the mode that the probe left behind.
  SetErrorMode(SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(ProbeRuntimeVersion(Wide(L"v2.0")), RuntimeAnswer::kAccepted);
  EXPECT_EQ(ProbeRuntimeVersion(Wide(L"v9.9")), RuntimeAnswer::kRejected);
  {
    // More than MAX_PATH: a second call, with the reported lengths.
    ScopedEnv reported(L"STANDIN_DIRECTORY_LENGTH", L"300");
    EXPECT_EQ(ProbeRuntimeVersion(Wide(L"v2.0")), RuntimeAnswer::kAccepted);
  }
  EXPECT_EQ(SetErrorMode(0), static_cast<UINT>(SEM_NOOPENFILEERRORBOX)) << "error mode restored";
  // Three probes make four calls. The first call offers MAX_PATH, 260, for both buffers. The
  // reported 300 does not fit, so the third probe calls again with 300 and 4, the lengths it was
  // told. A rejection is final after one call.
  EXPECT_EQ(Probes(), (std::vector<std::string>{
      "name=v2.0 exe=null config=null flags=0,0 dir=set,260 ver=set,260 errormode=1",
      "name=v9.9 exe=null config=null flags=0,0 dir=set,260 ver=set,260 errormode=1",
      "name=v2.0 exe=null config=null flags=0,0 dir=set,260 ver=set,260 errormode=1",
      "name=v2.0 exe=null config=null flags=0,0 dir=set,300 ver=set,4 errormode=1"}));
  // The repeated call runs within the same load, hence three loads for four calls.
  EXPECT_EQ(Loads().size(), 3u) << "one load of the loader per probe";
}

TEST_F(LocatorTest, ProbeWithoutLoaderOrExportRejects) {
  Accept(L"v2.0|");
  // An absent loader and an absent export both count as a rejection, not as running out of memory,
  // so a query goes on to the next directory.
  InstallRuntimeLoader(RuntimeLoader::kNone);
  EXPECT_EQ(ProbeRuntimeVersion(Wide(L"v2.0")), RuntimeAnswer::kRejected);
  InstallRuntimeLoader(RuntimeLoader::kWithoutGetRequestedRuntimeInfo);
  EXPECT_EQ(ProbeRuntimeVersion(Wide(L"v2.0")), RuntimeAnswer::kRejected);

  tree_.Add(L"v2.0", L"fv_2_0_50727_42");
  // The loader without GetRequestedRuntimeInfo is still installed. HasRuntimeLoader does not
  // depend on that export, so this locator counts as having a loader while its probes all reject.
  FrameworkLocator locator;
  EXPECT_TRUE(locator.HasRuntimeLoader());
  EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), L"");
}

TEST_F(LocatorTest, TheBareErrorCodeAsksForMoreRoomLikeTheHresult) {
  Accept(L"v2.0|");
  ScopedEnv reported(L"STANDIN_DIRECTORY_LENGTH", L"300");
  // ERROR_INSUFFICIENT_BUFFER is 122, a positive number that a plain SUCCEEDED test would take for
  // success. The probe has to recognise it as well as the HRESULT that wraps it.
  ScopedEnv bare(L"STANDIN_BARE_TOO_SMALL", L"1");
  EXPECT_EQ(ProbeRuntimeVersion(Wide(L"v2.0")), RuntimeAnswer::kAccepted);
  EXPECT_EQ(ProbeRuntimeVersion(Wide(L"v9.9")), RuntimeAnswer::kRejected);
  // The name accepted at last was asked twice and the rejected one once, so the second call
  // depends on the answer and not on the reported length alone.
  EXPECT_EQ(ProbedNames(), (std::vector<std::string>{"v2.0", "v2.0", "v9.9"}));
  EXPECT_EQ(Probes()[1], "name=v2.0 exe=null config=null flags=0,0 dir=set,300 ver=set,4 errormode=1");
}

// A length no path has fails the probe as an allocation would, in both builds alike: a 64-bit
// heap could give the 4 GiB that the largest lengths ask for.
TEST_F(LocatorTest, LengthsBeyondTheLongestPathRunOutOfMemory) {
  Accept(L"v2.0|");
  {
    // 32767 is the largest length that is still allocated and asked for again.
    ScopedEnv reported(L"STANDIN_DIRECTORY_LENGTH", L"32767");
    EXPECT_EQ(ProbeRuntimeVersion(Wide(L"v2.0")), RuntimeAnswer::kAccepted);
  }
  // 32768 is the first length refused. As two-byte units 0x7FFFFFFF comes to 0xFFFFFFFE bytes, and
  // 0xFFFFFFFF units no longer fit a 32-bit byte count, so the check has to come before the
  // multiplication.
  for (const wchar_t* length : {L"32768", L"0x7FFFFFFE", L"0x7FFFFFFF", L"0xFFFFFFFF"}) {
    ScopedEnv reported(L"STANDIN_DIRECTORY_LENGTH", length);
    for (const wchar_t* bare : {L"", L"1"}) {
      ScopedEnv answer(L"STANDIN_BARE_TOO_SMALL", bare);
      // Taken anew for each length and form of the error, so a leaked block is tied to the
      // combination that caused it.
      int64_t before = test_heap::Outstanding();
      EXPECT_EQ(ProbeRuntimeVersion(Wide(L"v2.0")), RuntimeAnswer::kOutOfMemory) << length;
      EXPECT_EQ(test_heap::Outstanding(), before);
    }
  }
  // Only the first call was made for each of them.
  EXPECT_EQ(Probes().size(), 2u + 4 * 2);
  ScopedEnv reported(L"STANDIN_DIRECTORY_LENGTH", L"32768");
  tree_.Add(L"v2.0", L"fv_2_0_50727_42");
  FrameworkLocator locator;
  // One probe that runs out of memory fails the whole query. Skipping the directory would report
  // "not found" when the answer is unknown.
  EXPECT_TRUE(locator.FindFrameworkDirectory(Wide(L"2.0.50727")).Failed());
  EXPECT_TRUE(locator.FindNewestFrameworkDirectory().Failed());
}

// A runtime loader's GetRequestedRuntimeInfo that reports a version length of its choosing,
// put in place of the stand-in's through this program's GetProcAddress.
DWORD reportedVersionLength = 0;
// Tells a refusal before the second call from one after it, which the probe's verdict alone cannot
// show.
int runtimeInfoCalls = 0;
void* realGetProcAddress = nullptr;
// Both lengths are written before the size check because the caller sizes its second buffers from
// them. The directory length stays at 12, well within the first buffer, so the version length
// alone decides whether there is a second call.
HRESULT WINAPI ReportingRuntimeInfo(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, DWORD, LPWSTR directory,
                                    DWORD directorySize, DWORD* directoryLength, LPWSTR version,
                                    DWORD versionSize, DWORD* versionLength) {
  ++runtimeInfoCalls;
  *directoryLength = 12;
  *versionLength = reportedVersionLength;
  if (directorySize < 12 || versionSize < reportedVersionLength) return ERROR_INSUFFICIENT_BUFFER;
  // Empty texts are enough, since the probe's result tells acceptance and not what was written.
  directory[0] = version[0] = L'\0';
  return S_OK;
}
// Replaces this one export and passes other names on, so the remaining lookups in the program
// still work.
FARPROC WINAPI ReplacingGetProcAddress(HMODULE module, LPCSTR name) {
  if (strcmp(name, "GetRequestedRuntimeInfo") == 0) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(ReportingRuntimeInfo));
  }
  return reinterpret_cast<decltype(&GetProcAddress)>(realGetProcAddress)(module, name);
}

TEST_F(LocatorTest, VersionLengthsBeyondTheLongestPathRunOutOfMemory) {
  // Placed on this program's import of GetProcAddress, so the probe loads the installed loader as
  // usual and receives the replacement when it looks up the export.
  ImportHook hook(nullptr, "KERNEL32.dll", "GetProcAddress",
                  reinterpret_cast<void*>(ReplacingGetProcAddress));
  realGetProcAddress = hook.Original();
  const std::pair<DWORD, RuntimeAnswer> cases[] = {
      {32767, RuntimeAnswer::kAccepted},     {32768, RuntimeAnswer::kOutOfMemory},
      {0x7FFFFFFF, RuntimeAnswer::kOutOfMemory}, {0xFFFFFFFF, RuntimeAnswer::kOutOfMemory}};
  for (const auto& [length, verdict] : cases) {
    reportedVersionLength = length;
    runtimeInfoCalls = 0;
    int64_t before = test_heap::Outstanding();
    EXPECT_EQ(ProbeRuntimeVersion(Wide(L"v2.0")), verdict) << length;
    // 32767 exceeds the first buffer's 260 and fits the second, so it takes two calls. From 32768
    // on, the probe gives up after the first.
    EXPECT_EQ(runtimeInfoCalls, verdict == RuntimeAnswer::kAccepted ? 2 : 1) << length;
    EXPECT_EQ(test_heap::Outstanding(), before);
  }
}

// --- Reading the runtime version ---------------------------------------------------------------

TEST(ReadFileVersion, CutsBeforeTheThirdDotAndTakesTheFirstTranslationThatAnswers) {
  // A FileVersion such as 2.0.50727.42 is cut at its third dot to 2.0.50727, and one with fewer
  // dots, such as 4.0, is kept whole. An empty FileVersion counts as an answer: the search stops
  // at it and does not try the next translation.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"fv_2_0_50727_42", L"2.0.50727"}, {L"fv_4_0", L"4.0"},
      {L"fv_1_2_3", L"1.2.3"},            {L"fv_1_2_3_", L"1.2.3"},
      {L"fv_1_2_3_4_5", L"1.2.3"},        {L"second_translation", L"3.5.21022"},
      {L"empty_first_translation", L""},  {L"no_version_resource", L""},
  };
  for (const auto& [variant, version] : cases) {
    std::wstring path = FixturePath(L"mscorlib\\" + std::wstring(variant) + L"\\mscorlib.dll");
    EXPECT_EQ(Text(ReadFileVersion(Wide(path))), version) << std::string(variant, variant + wcslen(variant));
  }
  // A file that does not exist gives the same empty version as one without a resource, so callers
  // cannot tell the two apart.
  EXPECT_EQ(Text(ReadFileVersion(Wide(FixturePath(L"missing\\mscorlib.dll")))), L"");
}

TEST(ReadFileVersion, ARealAssemblysResource) {
  // Mono's mscorlib.dll: translation 007f/04b0, FileVersion 4.6.57.0.
  EXPECT_EQ(Text(ReadFileVersion(Wide(FixturePath(L"mscorlib\\mono\\mscorlib.dll")))), L"4.6.57");
}

TEST(ReadFileVersion, AResourceShorterThanItsLengthGivesTheSameVersionWhateverTheHeapHeld) {
  // The test heap fills each block with a different byte; only what the platform wrote and
  // zeros may reach the version.
  WideString shortResource = Wide(FixturePath(L"mscorlib\\short_resource\\mscorlib.dll"));
  WideString unterminated = Wide(FixturePath(L"mscorlib\\unterminated_file_version\\mscorlib.dll"));
  // The platform marks the end of the data it copied with "FE2X", so an unterminated text at the
  // very end runs into that mark: read as UTF-16 it is U+4546 U+5832, which code page 1252 lacks
  // and writes as "??", and the zeros after it end the text. The block's end is guarded, so a
  // read past it ends the program; the text is the same on every call.
  DWORD handle = 0;
  // Made from the size that the platform reports for this file, and declared before the first read
  // so that it covers the calls in the loop too.
  test_heap::GuardedEnds guard(GetFileVersionInfoSizeW(unterminated.Terminated(), &handle));
  std::wstring unterminatedVersion = Text(ReadFileVersion(unterminated));
  EXPECT_EQ(unterminatedVersion, L"1.2??") << "for code page 1252";
  // The padding grows from 0 to 199 characters, which shifts where the version block lands. ASSERT
  // ends the loop at the first difference instead of repeating it up to 200 times.
  for (int call = 0; call < 200; ++call) {
    WideString padding(std::wstring(call, L'p').c_str(), call);  // moves the next allocations
    ASSERT_EQ(Text(ReadFileVersion(shortResource)), L"4.") << call;
    ASSERT_EQ(Text(ReadFileVersion(unterminated)), unterminatedVersion) << call;
  }
}

TEST(ReadFileVersion, GoesThroughTheThreadsCodePageNotTheProcesss) {
  WideString path = Wide(FixturePath(L"mscorlib\\non_ascii\\mscorlib.dll"));
  if (GetACP() != 1252) GTEST_SKIP() << "expectations are for a process code page of 1252";
  // U+7248 does not exist in code page 1252, so the conversion to bytes puts "?" in its place.
  // Code page 932 has the character, and it survives the way there and back.
  EXPECT_EQ(Text(ReadFileVersion(path)), L"2.0.?");
  LCID locale = GetThreadLocale();
  ASSERT_TRUE(SetThreadLocale(MAKELCID(0x411, SORT_DEFAULT)));  // Japanese: code page 932
  std::wstring japanese = Text(ReadFileVersion(path));
  // Restored before the comparison, so a failing expectation does not leave the thread in the
  // Japanese locale.
  SetThreadLocale(locale);
  EXPECT_EQ(japanese, L"2.0.\u7248");
}

// The platform calls behind ReadFileVersion, made to fail one at a time.
enum class VersionFault { kNone, kReadInfo, kTranslation, kFileVersion, kConversion };
// The hooks read this on each call; kNone lets them all forward. A test sets one fault at a time
// and puts kNone back at the end.
VersionFault versionFault = VersionFault::kNone;
void* realGetInfo = nullptr;
void* realQuery = nullptr;
void* realToNarrow = nullptr;

BOOL WINAPI FaultyGetInfo(LPCWSTR path, DWORD handle, DWORD size, LPVOID block) {
  if (versionFault == VersionFault::kReadInfo) return FALSE;
  return reinterpret_cast<decltype(&GetFileVersionInfoW)>(realGetInfo)(path, handle, size, block);
}
// The two kinds of query are told apart by their names. The FileVersion fault hits the query for
// every translation, so trying the next one cannot help.
BOOL WINAPI FaultyQuery(LPCVOID block, LPCWSTR name, LPVOID* value, PUINT length) {
  if (versionFault == VersionFault::kTranslation && wcsstr(name, L"Translation")) return FALSE;
  if (versionFault == VersionFault::kFileVersion && wcsstr(name, L"FileVersion")) return FALSE;
  return reinterpret_cast<decltype(&VerQueryValueW)>(realQuery)(block, name, value, length);
}
int WINAPI FaultyToNarrow(UINT codePage, DWORD flags, LPCWCH units, int count, LPSTR bytes,
                          int capacity, LPCCH defaultChar, LPBOOL usedDefault) {
  // Zero is how WideCharToMultiByte reports failure; it must not be taken for a converted text of
  // no length with bytes to read.
  if (versionFault == VersionFault::kConversion) return 0;
  return reinterpret_cast<decltype(&WideCharToMultiByte)>(realToNarrow)(
      codePage, flags, units, count, bytes, capacity, defaultChar, usedDefault);
}

TEST(ReadFileVersion, EachFailingPlatformCallGivesAnEmptyVersion) {
  ImportHook getInfo(nullptr, "VERSION.dll", "GetFileVersionInfoW", reinterpret_cast<void*>(FaultyGetInfo));
  ImportHook query(nullptr, "VERSION.dll", "VerQueryValueW", reinterpret_cast<void*>(FaultyQuery));
  ImportHook toNarrow(nullptr, "KERNEL32.dll", "WideCharToMultiByte", reinterpret_cast<void*>(FaultyToNarrow));
  // The saved addresses must be set before the first ReadFileVersion, because the hooks forward
  // through them even when no fault is chosen.
  realGetInfo = getInfo.Original();
  realQuery = query.Original();
  realToNarrow = toNarrow.Original();
  // Two translations, so that a FileVersion failing for every entry means both.
  const std::pair<const wchar_t*, const wchar_t*> files[] = {
      {L"fv_2_0_50727_42", L"2.0.50727"}, {L"second_translation", L"3.5.21022"}};
  for (const auto& [variant, version] : files) {
    WideString path = Wide(FixturePath(L"mscorlib\\" + std::wstring(variant) + L"\\mscorlib.dll"));
    versionFault = VersionFault::kNone;
    // Shows that the hooks forward correctly and that the file has a version, so an empty result
    // below comes from the fault.
    EXPECT_EQ(Text(ReadFileVersion(path)), version);
    for (VersionFault fault : {VersionFault::kReadInfo, VersionFault::kTranslation,
                               VersionFault::kFileVersion, VersionFault::kConversion}) {
      versionFault = fault;
      int64_t before = test_heap::Outstanding();
      EXPECT_EQ(Text(ReadFileVersion(path)), L"") << static_cast<int>(fault);
      // GetFileVersionInfoSizeW is left working, so the faults strike once a size is known; each
      // of these ways out has to release what was allocated.
      EXPECT_EQ(test_heap::Outstanding(), before) << "the block is freed";
    }
  }
  versionFault = VersionFault::kNone;
}

// --- The two queries ---------------------------------------------------------------------------

TEST_F(LocatorTest, ExactMatchIsCodeUnitEqualityOnly) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  tree_.Add(L"v4.0.30319", L"fv_4_0_30319_1");
  Accept(L"v2.0.50727|v4.0.30319|");
  FrameworkLocator locator;
  EXPECT_EQ(Text(locator.FindFrameworkDirectory(Wide(L"2.0.50727"))), tree_.Root() + L"v2.0.50727");
  EXPECT_EQ(Text(locator.FindFrameworkDirectory(Wide(L"4.0.30319"))), tree_.Root() + L"v4.0.30319");
  // Each miss is close to a listed version: the "v" prefix, the full four parts, a trailing space
  // or tab, a bare prefix. The empty text misses because "." is not accepted here, so no listed
  // entry has an empty version.
  for (const wchar_t* miss : {L"v2.0.50727", L"2.0.50727.42", L"2.0.50727 ", L"2.0", L"", L"4.0.30319\t"}) {
    EXPECT_EQ(Text(locator.FindFrameworkDirectory(Wide(miss))), L"") << "[" << miss[0] << "...]";
  }
}

TEST_F(LocatorTest, EqualVersionsGiveTheOneListedFirst) {
  tree_.Add(L"a", L"fv_2_0_50727_42");
  tree_.Add(L"b", L"fv_2_0_50727_42");
  tree_.Add(L"c", L"fv_2_0_50727_42");
  Accept(L"a|b|c|");
  FrameworkLocator locator;
  // The expectation follows the file system's own order, not the alphabet. The exact search stops
  // at the first match, and the newest search does not replace its best with an equal one.
  std::wstring first = tree_.Root() + Listed({L"a", L"b", L"c"}).front();
  EXPECT_EQ(Text(locator.FindFrameworkDirectory(Wide(L"2.0.50727"))), first);
  EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), first);
}

TEST_F(LocatorTest, NewestIsByCodeUnitOrder) {
  tree_.Add(L"two", L"fv_2_0_50727_42");
  tree_.Add(L"ten", L"fv_10_0_1_0");
  tree_.Add(L"four", L"fv_4_0");
  tree_.Add(L"none", L"");
  Accept(L"two|ten|four|none|");
  FrameworkLocator locator;
  // 4.0 sorts above 2.0.50727 and 10.0.1; a directory without a version never wins.
  EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), tree_.Root() + L"four");
  // With "four" no longer accepted the first units '2' and '1' decide, so 2.0.50727 beats 10.0.1.
  // The same locator notices the change because acceptance is asked again for each query.
  Accept(L"two|ten|none|");
  EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), tree_.Root() + L"two");
}

TEST_F(LocatorTest, EmptyVersions) {
  // Three ways to an empty version: a directory added with no version variant, a file without a
  // version resource, and a first translation whose text is empty. The choice must treat them
  // alike.
  tree_.Add(L"x", L"");
  tree_.Add(L"y", L"no_version_resource");
  tree_.Add(L"z", L"empty_first_translation");
  Accept(L"x|y|z|");
  FrameworkLocator locator;
  // Every version empty: the newest is the last listed, the exact match for "" the first.
  EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), tree_.Root() + Listed({L"x", L"y", L"z"}).back());
  EXPECT_EQ(Text(locator.FindFrameworkDirectory(WideString())), tree_.Root() + Listed({L"x", L"y", L"z"}).front());
  // One real version wins over empty ones before and after it, whatever the order.
  tree_.Add(L"w", L"fv_2_0_50727_42");
  // The list is written again with the new name; without it "w" would be rejected and its version
  // not considered.
  Accept(L"x|y|z|w|");
  EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), tree_.Root() + L"w");
}

TEST_F(LocatorTest, NothingAcceptedFindsNothing) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  // The directory holds the very version asked for, so the loader's refusal alone keeps it out.
  FrameworkLocator locator;
  EXPECT_EQ(Text(locator.FindFrameworkDirectory(Wide(L"2.0.50727"))), L"");
  EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), L"");
}

TEST_F(LocatorTest, RootWithoutFinalBackslashNamesTheSameDirectories) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  Accept(L"v2.0.50727|");
  // Drops the final backslash. InstallRoot returns the text as stored, and the separator is added
  // when a directory name is joined to it.
  std::wstring root = tree_.Root().substr(0, tree_.Root().size() - 1);
  tree_.Key().SetInstallRoot(root);
  FrameworkLocator locator;
  EXPECT_EQ(Text(locator.InstallRoot()), root);
  EXPECT_EQ(Text(locator.FindFrameworkDirectory(Wide(L"2.0.50727"))), root + L"\\v2.0.50727");
  EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), root + L"\\v2.0.50727");
}

TEST_F(LocatorTest, AForwardSlashIsNoSeparatorForTheRoot) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  Accept(L"v2.0.50727|");
  std::wstring root = tree_.Root().substr(0, tree_.Root().size() - 1) + L"/";
  tree_.Key().SetInstallRoot(root);
  FrameworkLocator locator;
  // The root ends in "/" and still gets a backslash, so the result holds "/\" before the name.
  // Windows accepts both characters as separators, which is why the directory is found all the
  // same.
  EXPECT_EQ(Text(locator.FindFrameworkDirectory(Wide(L"2.0.50727"))), root + L"\\v2.0.50727");
}

TEST_F(LocatorTest, MissingRootDirectoryFindsNothing) {
  Accept(L"v2.0.50727|");
  // The root is readable but names no directory, so the listing ends empty and without a probe,
  // unlike a root that could not be read.
  tree_.Key().SetInstallRoot(tree_.Root() + L"missing\\");
  FrameworkLocator locator;
  EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), L"");
  EXPECT_TRUE(Probes().empty());
}

TEST_F(LocatorTest, EveryQueryListsAndProbesAnew) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  // The second name is accepted before its directory exists, so what changes between the two
  // queries is the file system alone.
  Accept(L"v2.0.50727|v4.0.30319|");
  FrameworkLocator locator;
  EXPECT_EQ(Text(locator.FindFrameworkDirectory(Wide(L"4.0.30319"))), L"");
  size_t firstQuery = Probes().size();
  tree_.Add(L"v4.0.30319", L"fv_4_0_30319_1");
  EXPECT_EQ(Text(locator.FindFrameworkDirectory(Wide(L"4.0.30319"))), tree_.Root() + L"v4.0.30319");
  EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), tree_.Root() + L"v4.0.30319");
  // ".", "..", and each subdirectory are probed again by every query.
  EXPECT_EQ(firstQuery, 3u);
  // The first query probes ".", ".." and one subdirectory. With the second subdirectory added, the
  // two later queries probe four names each: 3 + 8 = 11.
  EXPECT_EQ(Probes().size(), firstQuery + 4u * 2);
}

// --- Running out of memory ---------------------------------------------------------------------

TEST_F(LocatorTest, EveryAllocationFailureFailsTheResult) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  tree_.Add(L"v4.0.30319", L"fv_4_0_30319_1");
  tree_.Add(L"empty", L"");
  Accept(L"v2.0.50727|v4.0.30319|empty|");
  // Lengths beyond the first call's buffers, so that the probe's own buffers are allocated too.
  ScopedEnv reported(L"STANDIN_DIRECTORY_LENGTH", L"300");
  // The first function exercises the sequence under test; the second repeats it with the
  // allocation numbered failAt failing. Both must make the same calls in the same order, or the
  // numbers would point at different allocations.
  ForEachAllocation(
      [] {
        FrameworkLocator locator;
        // No directory has version 9.9, so the exact search goes through the entire listing. Its
        // plain result is empty too, which is why the check below asks Failed() and not for the
        // text.
        locator.FindFrameworkDirectory(Wide(L"9.9"));
        locator.FindNewestFrameworkDirectory();
      },
      [&](uint32_t failAt) {
        FrameworkLocator locator;
        // Stops at the first failed step. The Wide temporaries allocate as well, and a failure
        // there must pass through the query into its result.
        bool failed = locator.Failed() || locator.FindFrameworkDirectory(Wide(L"9.9")).Failed() ||
                      locator.FindNewestFrameworkDirectory().Failed();
        EXPECT_TRUE(failed) << failAt;
        // Checked while the locator is alive: the loader has to be released on the failing paths
        // too, not just after a finished query.
        EXPECT_FALSE(IsModuleLoaded(L"mscoree.dll"));
      });
}

}  // namespace
