// Huge and hostile input: 64 MiB of action data, thousands of subdirectories, names at the
// path-length limit, and version resources that break the rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "entry/entry.h"
#include "framework/framework_locator.h"
#include "support/failing_heap.h"
#include "support/wide_text.h"
#include "support/windows_env.h"

namespace {

std::wstring OddVersion(const wchar_t* variant) {
  std::wstring path = FixturePath(L"mscorlib\\" + std::wstring(variant) + L"\\mscorlib.dll");
  DWORD handle = 0;
  EXPECT_GT(GetFileVersionInfoSizeW(path.c_str(), &handle), 0u) << "the platform reads the resource";
  return Text(ReadFileVersion(Wide(path)));
}

// A size of the resource's own length, where the version API would ask for room to spare.
DWORD resourceBytes = 0;
DWORD WINAPI ResourceOnlySize(LPCWSTR, LPDWORD handle) {
  *handle = 0;
  return resourceBytes;
}

TEST(OddVersionResources, GiveEmptyOrBoundedVersions) {
  EXPECT_EQ(OddVersion(L"zero_translations"), L"");
  EXPECT_EQ(OddVersion(L"three_byte_translation"), L"");
  // The unterminated "1.2" is the resource's last data. In a block of the resource's own length
  // it runs to the block's very end, where a page that faults begins: it is read whole and not
  // one unit further.
  std::wstring path = FixturePath(L"mscorlib\\unterminated_file_version\\mscorlib.dll");
  DWORD handle = 0;
  std::vector<WORD> padded(GetFileVersionInfoSizeW(path.c_str(), &handle) / 2 + 1);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), handle, static_cast<DWORD>(padded.size() * 2), padded.data()));
  resourceBytes = padded[0];
  ASSERT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(padded.data()) + resourceBytes / 2 - 3, 3), L"1.2");
  ImportHook hook(nullptr, "VERSION.dll", "GetFileVersionInfoSizeW", reinterpret_cast<void*>(ResourceOnlySize));
  test_heap::GuardedEnds guard(resourceBytes);
  EXPECT_EQ(Text(ReadFileVersion(Wide(path))), L"1.2");
}

// What ReadFileVersion tells an observer of the version it read.
class VersionOutcome final : public LocatorObserver {
 public:
  void OnRuntimeLoader(bool, bool) override {}
  void OnInstallRoot(LONG, LONG, DWORD, DWORD, const WideString*) override {}
  void OnProbe(const WideString&, RuntimeAnswer) override {}
  void OnRuntimeVersion(const WideString&, const VersionSource& source, const WideString&) override {
    outcome = source.outcome;
  }
  VersionSource::Outcome outcome = VersionSource::kFound;
};

int versionQueries = 0;
void* realVersionQuery = nullptr;
BOOL WINAPI CountingVersionQuery(LPCVOID block, LPCWSTR name, LPVOID* value, PUINT length) {
  ++versionQueries;
  return reinterpret_cast<decltype(&VerQueryValueW)>(realVersionQuery)(block, name, value, length);
}

// The version read from `path`, with how it ended and how many queries of the block it made.
struct VersionRead {
  std::wstring version;
  VersionSource::Outcome outcome;
  int queries;
};
VersionRead ReadVersion(const std::wstring& path) {
  ImportHook hook(nullptr, "VERSION.dll", "VerQueryValueW", reinterpret_cast<void*>(CountingVersionQuery));
  realVersionQuery = hook.Original();
  versionQueries = 0;
  VersionOutcome observer;
  std::wstring version = Text(ReadFileVersion(Wide(path), &observer));
  return {version, observer.outcome, versionQueries};
}

// One 16-bit word of a node of Mono's version resource, the node found by its key.
struct NodePatch {
  const wchar_t* key;
  int word;  // 0: the length, 1: the value's length, 2: the type
  WORD value;
};

size_t NodeWithKey(const std::string& bytes, const std::wstring& key, size_t from) {
  std::wstring terminated = key + L'\0';
  std::string pattern(reinterpret_cast<const char*>(terminated.data()), terminated.size() * 2);
  size_t found = bytes.find(pattern, from);
  EXPECT_NE(found, std::string::npos) << Utf8(key);
  return found - 6;
}

// Mono's mscorlib.dll with the words of its version resource changed.
std::string PatchedMono(const std::vector<NodePatch>& patches) {
  std::string bytes = ReadFileBytes(FixturePath(L"mscorlib\\mono\\mscorlib.dll"));
  size_t root = NodeWithKey(bytes, L"VS_VERSION_INFO", 0);
  for (const NodePatch& patch : patches) {
    size_t at = NodeWithKey(bytes, patch.key, root) + 2 * patch.word;
    bytes[at] = static_cast<char>(patch.value & 0xFF);
    bytes[at + 1] = static_cast<char>(patch.value >> 8);
  }
  return bytes;
}

// The version API follows the lengths a block claims: a damaged block must never reach it.
// Measured under Wine, the first case made the x64 build fault inside VerQueryValueW.
TEST(DamagedVersionBlocks, GiveAnEmptyVersionWithoutAQuery) {
  struct Case {
    const char* what;
    std::vector<NodePatch> patches;
  };
  const Case cases[] = {
      {"node lengths far beyond the resource",
       {{L"VS_VERSION_INFO", 0, 0xFFFC}, {L"StringFileInfo", 0, 0xFFF8}, {L"007f04b0", 0, 0xFFF0},
        {L"Comments", 0, 0x8000}}},
      {"a string longer than its table", {{L"Comments", 0, 700}}},
      {"a node longer than its parent, inside the root", {{L"Translation", 0, 40}}},
      {"a key that runs past its node", {{L"FileVersion", 0, 20}}},
      {"a node too short for its header", {{L"Comments", 0, 4}}},
      {"a root in the place of the 16-bit layout", {{L"VS_VERSION_INFO", 2, 0x56}}},
  };
  ScratchDir dir;
  std::wstring path = dir / L"mscorlib.dll";
  WriteFileBytes(path, PatchedMono({}));
  VersionRead intact = ReadVersion(path);
  EXPECT_EQ(intact.version, L"4.6.57");
  EXPECT_EQ(intact.outcome, VersionSource::kFound);
  for (const Case& c : cases) {
    WriteFileBytes(path, PatchedMono(c.patches));
    VersionRead read = ReadVersion(path);
    EXPECT_EQ(read.version, L"") << c.what;
    EXPECT_EQ(read.outcome, VersionSource::kDamagedBlock) << c.what;
    EXPECT_EQ(read.queries, 0) << c.what;
  }
  // A node longer than its parent though within the root, from a resource compiler.
  VersionRead longer = ReadVersion(FixturePath(L"mscorlib\\node_longer_than_parent\\mscorlib.dll"));
  EXPECT_EQ(longer.version, L"");
  EXPECT_EQ(longer.outcome, VersionSource::kDamagedBlock);
  EXPECT_EQ(longer.queries, 0);
}

TEST(DamagedVersionBlocks, WellFormedOnesAreQueriedAsBefore) {
  // Including the ones that bend the rules without breaking the nesting: a root longer than
  // the resource (the rest is zeros, and a zero length ends a list) and unterminated texts.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"fv_2_0_50727_42", L"2.0.50727"}, {L"second_translation", L"3.5.21022"},
      {L"mono", L"4.6.57"}, {L"short_resource", L"4."}, {L"zero_translations", L""}};
  for (const auto& [variant, version] : cases) {
    VersionRead read = ReadVersion(FixturePath(L"mscorlib\\" + std::wstring(variant) + L"\\mscorlib.dll"));
    EXPECT_EQ(read.version, version) << Utf8(variant);
    EXPECT_NE(read.outcome, VersionSource::kDamagedBlock) << Utf8(variant);
    EXPECT_GT(read.queries, 0) << Utf8(variant);
  }
}

class HostileTest : public ::testing::Test {
 protected:
  HostileTest() : accept_(L"STANDIN_ACCEPT", L"v2.0.50727|v4.0.30319|") {
    InstallRuntimeLoader(RuntimeLoader::kFull);
  }
  ScopedEnv accept_;
  FrameworkTree tree_;
};

// One call with 64 MiB of action data that ends with `tail`, and the most heap it held at once
// as a multiple of the input.
double PeakOfOneCall(const std::wstring& filler, const std::wstring& tail, UINT result) {
  constexpr size_t kUnits = (64u << 20) / 2;
  InstallerSession session;
  {
    std::wstring data = L"/REQVERSION=2.0.50727 ";
    data.reserve(kUnits);
    while (data.size() < kUnits - tail.size()) data += filler;
    data.resize(kUnits - tail.size(), L'x');
    data += tail;
    session.SetActionData(data);
  }
  test_heap::Reset();
  test_heap::ResetPeak();
  int64_t before = test_heap::PeakBytes();
  EXPECT_EQ(LaunchDotNetCustomAction(session.Handle()), result);
  return static_cast<double>(test_heap::PeakBytes() - before) / (kUnits * 2);
}

TEST_F(HostileTest, SixtyFourMebibytesOfActionData) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  ScratchDir work;
  std::wstring path = work / L"big config.config";
  // A short last argument; then one that is nearly the whole action data, too long a path to
  // be written.
  double arguments = PeakOfOneCall(L"/arg=\"a b\" ", L" \"" + path + L"\"", 0);
  EXPECT_FALSE(FileExists(path)) << "written and deleted again";
  double single = PeakOfOneCall(L"x", L"", 1);
  std::printf("peak heap use of one call with 64 MiB of action data: %.2f times the input "
              "(%.2f when the last argument is nearly all of it)\n", arguments, single);
  // Besides the copies, a few small texts.
  EXPECT_LE(arguments, 2.01);
  EXPECT_LE(single, 3.01);
}

TEST_F(HostileTest, ADamagedMscorlibIsListedWithAnEmptyVersion) {
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  tree_.Add(L"v4.0.30319", L"");
  WriteFileBytes(tree_.Directory(L"v4.0.30319") + L"\\mscorlib.dll",
                 PatchedMono({{L"VS_VERSION_INFO", 0, 0xFFFC}, {L"StringFileInfo", 0, 0xFFF8},
                              {L"007f04b0", 0, 0xFFF0}, {L"Comments", 0, 0x8000}}));
  FrameworkLocator locator;
  EXPECT_EQ(Text(locator.FindFrameworkDirectory(WideString())), tree_.Root() + L"v4.0.30319");
  EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), tree_.Root() + L"v2.0.50727");
}

TEST_F(HostileTest, ThousandsOfSubdirectories) {
  for (int i = 0; i < 3000; ++i) {
    CreateDirectoryW((tree_.Root() + L"d" + std::to_wstring(i)).c_str(), nullptr);
  }
  tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  tree_.Add(L"v4.0.30319", L"fv_4_0_30319_1");
  FrameworkLocator locator;
  EXPECT_EQ(Text(locator.FindFrameworkDirectory(Wide(L"2.0.50727"))), tree_.Root() + L"v2.0.50727");
  EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), tree_.Root() + L"v4.0.30319");
}

TEST_F(HostileTest, NameAtThePathLengthLimit) {
  std::wstring name(255, L'n');
  std::wstring directory = L"\\\\?\\" + tree_.Root() + name;
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(FixturePath(L"mscorlib\\fv_2_0_50727_42\\mscorlib.dll").c_str(),
                        (directory + L"\\mscorlib.dll").c_str(), FALSE));
  SetEnvironmentVariableW(L"STANDIN_ACCEPT", (name + L"|").c_str());
  FrameworkLocator locator;
  FrameworkListing listing = locator.ListFrameworkDirectories();
  ASSERT_EQ(listing.Count(), 1);
  EXPECT_EQ(Text(listing.Directory(0)), tree_.Root() + name);
  // The locator sets no length limit of its own: the version is what the version API reads at
  // the full path, here past MAX_PATH. Wine's reads it. Windows refuses such a path in a process
  // that is not long-path aware, as the installer's custom-action server is not, and gives the
  // empty version of an unreadable mscorlib.dll there.
  EXPECT_EQ(Text(listing.Version(0)), L"2.0.50727");
  EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), tree_.Root() + name);
  DeleteFileW((directory + L"\\mscorlib.dll").c_str());
  RemoveDirectoryW(directory.c_str());
}

}  // namespace
