// Huge and hostile input: 64 MiB of action data, thousands of subdirectories, names at the
// path-length limit, and version resources that break the rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

TEST(OddVersionResources, GiveEmptyOrBoundedVersions) {
  EXPECT_EQ(OddVersion(L"zero_translations"), L"");
  EXPECT_EQ(OddVersion(L"three_byte_translation"), L"");
  // The text runs past its structure to the first NUL; it is read no further than the block.
  std::wstring unterminated = OddVersion(L"unterminated_file_version");
  EXPECT_EQ(unterminated.substr(0, 3), L"1.2");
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
  WideStringList versions;
  WideStringList directories;
  locator.ListFrameworkDirectories(versions, directories);
  ASSERT_EQ(directories.Count(), 1);
  EXPECT_EQ(Text(directories.At(0)), tree_.Root() + name);
  // Whether the platform reads a file past MAX_PATH is its own affair; either answer is whole.
  std::wstring version = Text(versions.At(0));
  EXPECT_TRUE(version.empty() || version == L"2.0.50727") << std::string(version.begin(), version.end());
  EXPECT_EQ(Text(locator.FindNewestFrameworkDirectory()), tree_.Root() + name);
  DeleteFileW((directory + L"\\mscorlib.dll").c_str());
  RemoveDirectoryW(directory.c_str());
}

}  // namespace
