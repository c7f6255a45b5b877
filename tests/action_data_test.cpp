// Reading the action data, taking the required version and the file path out of it, and
// writing the runtime configuration file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "actiondata/action_data.h"
#include "support/action_data_model.h"
#include "support/allocation_failure.h"
#include "support/wide_text.h"
#include "support/windows_env.h"

namespace {

using model::ConfigFileFor;

// --- ReadActionData, with real installer sessions -------------------------------------------

TEST(ReadActionData, WithoutValueMakesOneGetterCallAndGivesEmptyText) {
  InstallerSession session;
  // Counts the getter calls each read makes: an absent value is settled by one call, while a value
  // that is there takes a second.
  PropertyGetterCounter getter(nullptr);
  EXPECT_EQ(Text(ReadActionData(session.Handle())), L"");
  EXPECT_EQ(getter.Calls(), 1);

  session.SetActionData(L"/reqversion=2.0 x");
  // The count starts over here, so the 2 expected below belongs to this read alone.
  getter.Reset();
  EXPECT_EQ(Text(ReadActionData(session.Handle())), L"/reqversion=2.0 x");
  EXPECT_EQ(getter.Calls(), 2);
}

TEST(ReadActionData, ReadsValuesOfAnyLength) {
  InstallerSession session;
  // 255, 256 and 257 lie on both sides of a 256-unit boundary; 65536 and 1048576 no longer fit a
  // 16-bit length.
  for (size_t length : {1u, 255u, 256u, 257u, 65536u, 1u << 20}) {
    std::wstring value;
    for (size_t i = 0; i < length; ++i) value += static_cast<wchar_t>(L'a' + i % 26);
    // For length 1 the index is 0, so the whole value is the lone surrogate.
    value[length / 2] = 0xD800;  // an unpaired surrogate passes through as it is
    session.SetActionData(value);
    EXPECT_EQ(Text(ReadActionData(session.Handle())), value) << "length " << length;
  }
}

TEST(ReadActionData, InvalidHandleGivesEmptyText) {
  EXPECT_EQ(Text(ReadActionData(0)), L"");
}

// --- The two extractions, as one table --------------------------------------------------------

struct ExtractionCase {
  // Passed to both extractions, which each look for their own part and ignore the other's.
  const wchar_t* actionData;
  // Expected in lower case, since the version comes out of lower-cased text; empty when there is
  // no /reqversion= or nothing follows it before the next space.
  const wchar_t* requiredVersion;
  // Expected in its original case, without trailing white space and without the pair of quotes
  // around it.
  const wchar_t* configPath;
};

// The version runs from the first /reqversion= to the next space. The path is what follows the
// last space that no pair of quotes protects, or the whole text if there is no such space. So an
// unquoted C:\Program Files\Example\app.config gives only Files\Example\app.config, and
// /reqversion=2.0 alone is both version 2.0 and its own path. A quote without a partner protects
// nothing.
const ExtractionCase kExtractionCases[] = {
    // The worked example.
    {L"/REQVERSION=2.0.50727 \"C:\\Program Files\\Example\\app.config\"\r\n", L"2.0.50727",
     L"C:\\Program Files\\Example\\app.config"},
    {L"/ReqVersion=2.0.50727 x", L"2.0.50727", L"x"},
    {L"/reqversion=V2.0 x", L"v2.0", L"x"},
    {L"/reqversion=1.1 /reqversion=2.0 c.config", L"1.1", L"c.config"},
    {L"a /reqversion=", L"", L"/reqversion="},
    {L"/reqversion= x", L"", L"x"},
    {L"/reqversion=2.0", L"2.0", L"/reqversion=2.0"},
    // A tab separates nothing.
    {L"/reqversion=2.0\tC:\\a.config", L"2.0\tc:\\a.config", L"/reqversion=2.0\tC:\\a.config"},
    {L"abc/reqversion=2.0 C:\\a.config", L"2.0", L"C:\\a.config"},
    {L"\"/reqversion=4.0.30319\" x", L"4.0.30319\"", L"x"},
    {L"/reqversion=2.0 \"C:\\Program Files\\Example\\app.config\"", L"2.0",
     L"C:\\Program Files\\Example\\app.config"},
    {L"/reqversion=2.0 C:\\Program Files\\Example\\app.config", L"2.0",
     L"Files\\Example\\app.config"},
    {L"x \"C:\\a b.config\" \t\r\n\u00a0\u3000", L"", L"C:\\a b.config"},
    {L"\t\"C:\\a b.config\"", L"", L"C:\\a b.config"},
    {L" \t\r\n", L"", L""},
    {L"", L"", L""},
    {L"x \"", L"", L""},
    {L"x \"\"", L"", L""},
    {L"x \"C:\\a b.config", L"", L"b.config"},
    {L"x C:\\a b.config\"", L"", L"b.config\""},
    {L"x \"C:\\a b\"\"c.config\"", L"", L"b\"\"c.config\""},
    {L"x \"\"C:\\a b\\c.config\"", L"", L"\"C:\\a b\\c.config"},
    {L"x \"C:\\a b.config\"x", L"", L"\"C:\\a b.config\"x"},
    // U+0085 and U+FFFF are no white space; letters outside ASCII keep their case.
    {L"x c.config\u0085", L"", L"c.config\u0085"},
    {L"x \uFFFF", L"", L"\uFFFF"},
    {L"/REQVERSION=2.0\u00C9 \xD800x", L"2.0\u00C9", L"\xD800x"},
};

TEST(Extraction, TableOfCases) {
  for (const ExtractionCase& c : kExtractionCases) {
    // Both extractions get the same object, so a change made by the first would show in the second
    // result as well as in the last check.
    WideString actionData = Wide(c.actionData);
    EXPECT_EQ(Text(ExtractRequiredVersion(actionData)), c.requiredVersion) << c.actionData;
    EXPECT_EQ(Text(ExtractConfigFilePath(actionData)), c.configPath) << c.actionData;
    EXPECT_EQ(Text(actionData), c.actionData) << "the argument is not changed";
  }
}

TEST(Whitespace, FixedBelow0100AndSystemClassAbove) {
  for (wchar_t unit : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x3000, 0x2003}) {
    EXPECT_TRUE(IsWhitespace(unit)) << std::hex << unit;
  }
  // 0x08 and 0x0E are the neighbours of the range 0x09 to 0x0D, where a wrong bound would show
  // first.
  for (wchar_t unit : {0x00, 0x08, 0x0E, 0x1F, 0x85, 0x41, 0xFF, 0xFFFF, 0xD800, 0x4E2D}) {
    EXPECT_FALSE(IsWhitespace(unit)) << std::hex << unit;
  }
}

// --- FindUnquotedSpace: the same results as the algorithm taken literally ---------------------

TEST(FindUnquotedSpace, EmptyTextAndStartsOutsideGiveTheLength) {
  EXPECT_EQ(FindUnquotedSpace(WideString(), 0), 0);
  // The text has length 3, so the valid starts are 0 to 2; a start of 3, 7 or -1 gives 3 and must
  // not read outside the text.
  EXPECT_EQ(FindUnquotedSpace(Wide(L"a b"), 3), 3);
  EXPECT_EQ(FindUnquotedSpace(Wide(L"a b"), 7), 3);
  EXPECT_EQ(FindUnquotedSpace(Wide(L"a b"), -1), 3);
}

TEST(FindUnquotedSpace, AgreesWithTheAlgorithmTakenLiterally) {
  // The fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 random(20261222);
  // The space and the quote are in the list twice, so four units in five matter to the search and
  // quotes often stand side by side.
  const wchar_t alphabet[] = {L' ', L'"', L'a', L'"', L' '};
  for (int round = 0; round < 50000; ++round) {
    std::wstring text(random() % 24, L'a');
    for (wchar_t& unit : text) unit = alphabet[random() % 5];
    // Gives starts from -2 to one past the length: for a text of 3 units the remainder is 0 to 6
    // and the start -2 to 4. Both kinds of outside start are thus tried along with the valid ones.
    int32_t start = static_cast<int32_t>(random() % (text.size() + 4)) - 2;
    ASSERT_EQ(FindUnquotedSpace(Wide(text), start), model::FindUnquotedSpace(text, start))
        << "text [" << std::string(text.begin(), text.end()) << "] start " << start;
  }
}

// --- WriteRuntimeConfigFile --------------------------------------------------------------------

TEST(WriteRuntimeConfigFile, WritesTheExactBytesOfTheWorkedExample) {
  ScratchDir dir;
  std::wstring path = dir / L"app.config";
  ASSERT_TRUE(WriteRuntimeConfigFile(Wide(path), Wide(L"2.0.50727")));
  std::string bytes = ReadFileBytes(path);
  EXPECT_EQ(bytes, ConfigFileFor("2.0.50727"));
  // The frame around the version takes 107 bytes and the nine characters of 2.0.50727 make it 116.
  // The number is checked apart from the model, so the same slip in writer and model would still
  // be noticed.
  EXPECT_EQ(bytes.size(), 116u);
}

TEST(WriteRuntimeConfigFile, EmptyVersionGives107Bytes) {
  ScratchDir dir;
  // An empty version is no failure: the file is written with nothing after the v.
  ASSERT_TRUE(WriteRuntimeConfigFile(Wide(dir / L"a.config"), WideString()));
  EXPECT_EQ(ReadFileBytes(dir / L"a.config"), ConfigFileFor(""));
  EXPECT_EQ(ReadFileBytes(dir / L"a.config").size(), 107u);
}

TEST(WriteRuntimeConfigFile, ReplacesAnExistingFile) {
  ScratchDir dir;
  std::wstring path = dir / L"a.config";
  // Longer than the 116 bytes that replace it, so a writer that did not cut the old file would
  // leave a tail of x.
  WriteFileBytes(path, std::string(4096, 'x'));
  ASSERT_TRUE(WriteRuntimeConfigFile(Wide(path), Wide(L"4.0.30319")));
  EXPECT_EQ(ReadFileBytes(path), ConfigFileFor("4.0.30319"));
}

TEST(WriteRuntimeConfigFile, ConvertsTheVersionToTheAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "expectations are for code page 1252";
  ScratchDir dir;
  std::wstring path = dir / L"a.config";
  // Code page 1252 has U+00E9 as the byte E9 but no form for U+4E2D, which becomes a question
  // mark; neither makes the write fail.
  ASSERT_TRUE(WriteRuntimeConfigFile(Wide(path), Wide(L"2.0\u00E9\u4E2D")));
  EXPECT_EQ(ReadFileBytes(path), ConfigFileFor("2.0\xE9?"));
}

TEST(WriteRuntimeConfigFile, ConvertsWithTheThreadsCodePageNotTheProcesss) {
  // The process must stay on 1252 for the two code pages to differ: there U+7248 would become a
  // question mark, while the thread's page 932 has it as 94 C5.
  if (GetACP() != 1252) GTEST_SKIP() << "expectations are for a process code page of 1252";
  ScratchDir dir;
  std::wstring path = dir / L"a.config";
  LCID locale = GetThreadLocale();
  ASSERT_TRUE(SetThreadLocale(MAKELCID(0x411, SORT_DEFAULT)));  // Japanese: code page 932
  bool written = WriteRuntimeConfigFile(Wide(path), Wide(L"2.0\u7248"));
  // Restored before the assertion, because a failing ASSERT_TRUE leaves the test at once and later
  // tests would run with the Japanese locale.
  SetThreadLocale(locale);
  ASSERT_TRUE(written);
  EXPECT_EQ(ReadFileBytes(path), ConfigFileFor("2.0\x94\xC5"));
}

TEST(WriteRuntimeConfigFile, EscapesMarkupInTheVersion) {
  // Text that already looks like an entity is escaped again, so that an XML reader gets back
  // exactly the version that was passed in.
  const std::pair<const wchar_t*, const char*> cases[] = {
      {L"2.0.50727", "2.0.50727"},
      {L"2.0\"/><x", "2.0&quot;/&gt;&lt;x"},
      {L"&'&", "&amp;&apos;&amp;"},
      {L"&amp;", "&amp;amp;"},
  };
  ScratchDir dir;
  std::wstring path = dir / L"a.config";
  for (const auto& [version, written] : cases) {
    ASSERT_TRUE(WriteRuntimeConfigFile(Wide(path), Wide(version)));
    EXPECT_EQ(ReadFileBytes(path), ConfigFileFor(written)) << written;
  }
}

// The ANSI code pages under test, each with a locale whose code page it is.
struct AnsiCodePage {
  UINT codePage;
  LANGID language;
};
// One single-byte code page and four double-byte ones.
const AnsiCodePage kAnsiCodePages[] = {
    {1252, 0x409}, {932, 0x411}, {936, 0x804}, {949, 0x412}, {950, 0x404}};

// The version as the file holds it, between "version="v" and the closing quote.
std::string WrittenVersion(const std::string& file) {
  // The file for an empty version is the bare frame; cut just after the v, it gives the fixed head
  // and tail. A file of 116 bytes less the frame's 107 leaves a version of 9 bytes.
  const std::string head = ConfigFileFor("");
  const size_t open = head.find("\"v") + 2;
  const size_t tail = head.size() - open;
  // EXPECT rather than ASSERT, since the fatal form can only be used in a function that returns
  // void.
  EXPECT_EQ(file.substr(0, open), head.substr(0, open));
  EXPECT_EQ(file.substr(file.size() - tail), head.substr(open));
  return file.substr(open, file.size() - open - tail);
}

// No byte of the version is markup: every & begins one of the five entities, and <, >, " and '
// never stand alone.
std::string MarkupIn(const std::string& version) {
  static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
  for (size_t i = 0; i < version.size(); ++i) {
    char byte = version[i];
    // Looking at single bytes works in the double-byte code pages too: their trail bytes start no
    // lower than 0x40, above all five markup bytes.
    if (byte == '<' || byte == '>' || byte == '"' || byte == '\'') {
      return "markup byte at " + std::to_string(i);
    }
    if (byte != '&') continue;
    bool entity = false;
    // Only the ampersand has to begin an entity; the letters after it pass as ordinary bytes. An
    // entity cut off by the end of the text does not match, as compare then sees a shorter piece.
    for (const char* name : kEntities) entity = entity || version.compare(i, strlen(name), name) == 0;
    if (!entity) return "& without an entity at " + std::to_string(i);
  }
  return "";
}

// Under Wine as under Windows, code page 1252 maps the full-width forms onto the ASCII markup
// characters (best fit, since the conversion has no flags); code page 932 has them as
// characters of its own.
TEST(WriteRuntimeConfigFile, FullWidthFormsBecomeEntitiesNeverMarkup) {
  struct Case {
    UINT codePage;
    LANGID language;
    const wchar_t* version;
    std::string written;
  };
  // The version must be converted first and escaped afterwards. Escaping the wide text first would
  // find no markup in U+FF02, and the conversion to 1252 would then put a bare quote into the
  // attribute.
  const Case cases[] = {
      {1252, 0x409, L"2.0\uFF02/>\uFF1C!--\uFF06", "2.0&quot;/&gt;&lt;!--&amp;"},
      {1252, 0x409, L"\uFF07\uFF1E\uFF1C\uFF02\uFF06amp;", "&apos;&gt;&lt;&quot;&amp;amp;"},
      {932, 0x411, L"2.0\uFF02/>\uFF1C!--\uFF06", "2.0\xFA\x57/&gt;\x81\x83!--\x81\x95"},
      {932, 0x411, L"\uFF07\uFF1E&", "\xFA\x56\x81\x84&amp;"},
  };
  ScratchDir dir;
  std::wstring path = dir / L"a.config";
  for (const Case& c : cases) {
    ScopedThreadLocale locale(MAKELCID(c.language, SORT_DEFAULT));
    ASSERT_TRUE(WriteRuntimeConfigFile(Wide(path), Wide(c.version)));
    std::string written = WrittenVersion(ReadFileBytes(path));
    EXPECT_EQ(Hex(written), Hex(c.written)) << c.codePage << " " << c.written;
    EXPECT_EQ(MarkupIn(written), "") << c.codePage << " " << c.written;
  }
}

std::string InCodePage(UINT codePage, const std::wstring& text) {
  // The first call only asks for the size and the second fills the buffer. The length is passed
  // explicitly, so no terminator is counted; empty text gives 0 bytes and an empty result.
  int bytes = WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()),
                                  nullptr, 0, nullptr, nullptr);
  std::string narrow(bytes, '\0');
  WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()), narrow.data(),
                      bytes, nullptr, nullptr);
  return narrow;
}

// Whatever a code page writes as one of the five markup bytes, asked of the platform for every
// code unit, is written as an entity; the rest of the version keeps the code page's bytes.
TEST(WriteRuntimeConfigFile, WhatAnyCodePageMapsOntoMarkupBecomesAnEntity) {
  const wchar_t kFullWidthForms[] = {0xFF02, 0xFF06, 0xFF07, 0xFF1C, 0xFF1E};
  ScratchDir dir;
  std::wstring path = dir / L"a.config";
  for (const AnsiCodePage& page : kAnsiCodePages) {
    ScopedThreadLocale locale(MAKELCID(page.language, SORT_DEFAULT));
    std::wstring probe = L"\u00e9\u4e2d\u20ac\uFF1C";
    // Stops before anything is judged if the locale did not bring the expected code page, since
    // every expectation below is computed from that page.
    ASSERT_EQ(Hex(model::ThreadAnsiBytes(probe)), Hex(InCodePage(page.codePage, probe)))
        << "the thread's code page is not " << page.codePage;
    std::wstring version = L"2.0";
    std::string expected = "2.0";
    int mapped = 0;
    // The counter is wider than wchar_t, which is 16 bits here and would wrap from 0xFFFF to 0, so
    // the loop would never end.
    for (UINT unit = 0x80; unit <= 0xFFFF; ++unit) {
      if (unit >= 0xD800 && unit <= 0xDFFF) continue;
      std::string bytes = InCodePage(page.codePage, std::wstring(1, static_cast<wchar_t>(unit)));
      // Keeps the units that become a single markup byte. In 1252, U+FF02 becomes a quote,
      // MarkupIn reports it and the unit is kept; U+00E9 becomes E9, MarkupIn returns empty text
      // and the unit is skipped. A bare ampersand is reported too, as it begins no entity.
      if (bytes.size() != 1 || MarkupIn(bytes).empty()) continue;
      version += static_cast<wchar_t>(unit);
      expected += model::EscapedMarkup(bytes);
      ++mapped;
    }
    // Added whether or not the loop above took them, so that the pages which have these forms as
    // characters of their own are tested with them as well.
    for (wchar_t unit : kFullWidthForms) {
      version += unit;
      expected += model::EscapedMarkup(InCodePage(page.codePage, std::wstring(1, unit)));
    }
    ASSERT_TRUE(WriteRuntimeConfigFile(Wide(path), Wide(version)));
    std::string written = WrittenVersion(ReadFileBytes(path));
    EXPECT_EQ(Hex(written), Hex(expected)) << page.codePage;
    EXPECT_EQ(MarkupIn(written), "") << page.codePage;
    EXPECT_EQ(ReadFileBytes(path), model::ConfigFileBytes(version)) << page.codePage;
    // The count is only printed, not checked, because it depends on the platform's conversion
    // tables.
    std::printf("code page %u: %d code units above U+007F are written as markup bytes\n",
                page.codePage, mapped);
  }
}

// XML 1.0 has no form for the controls below the space but tab, line feed and carriage return:
// a version holding one writes nothing, and an existing file keeps its bytes; the three it has
// stay as they are.
TEST(WriteRuntimeConfigFile, AControlThatXmlCannotCarryWritesNoFile) {
  // A null second member means that the write must be refused; otherwise it is the version as the
  // file holds it.
  const std::pair<const wchar_t*, const char*> cases[] = {
      {L"2.0\u0001", nullptr},        {L"\u001F", nullptr},        {L"2.0\u000B.1", nullptr},
      {L"\u000C2.0", nullptr},        {L"2.0\u001B\"/>", nullptr}, {L"2.0\t\n\r", "2.0\t\n\r"},
      {L"2.0\u007F", "2.0\x7F"},
  };
  ScratchDir dir;
  std::wstring existing = dir / L"existing.config";
  std::wstring fresh = dir / L"fresh.config";
  for (const auto& [version, written] : cases) {
    std::string shown = Utf8(version);
    // Both files are put back to their starting state in each round, so no case depends on what
    // the one before it wrote.
    WriteFileBytes(existing, "before");
    DeleteFileW(fresh.c_str());
    EXPECT_EQ(WriteRuntimeConfigFile(Wide(existing), Wide(version)), written != nullptr) << shown;
    EXPECT_EQ(WriteRuntimeConfigFile(Wide(fresh), Wide(version)), written != nullptr) << shown;
    if (written == nullptr) {
      // Opening the file to replace it would already empty it, so the refusal has to come before
      // that.
      EXPECT_EQ(ReadFileBytes(existing), "before") << shown;
      EXPECT_FALSE(FileExists(fresh)) << shown;
    } else {
      EXPECT_EQ(ReadFileBytes(existing), ConfigFileFor(written)) << shown;
    }
  }
}

// The rule is on the converted bytes. Asked of the platform for every code unit: the units that
// an ANSI code page writes with such a byte are exactly U+0001 to U+001F less the three.
TEST(WriteRuntimeConfigFile, OnlyTheC0ControlsGiveBytesThatXmlCannotCarry) {
  std::wstring controls;
  for (wchar_t unit = 1; unit < 0x20; ++unit) {
    if (unit != L'\t' && unit != L'\n' && unit != L'\r') controls += unit;
  }
  ScratchDir dir;
  std::wstring path = dir / L"a.config";
  for (const AnsiCodePage& page : kAnsiCodePages) {
    ScopedThreadLocale locale(MAKELCID(page.language, SORT_DEFAULT));
    std::wstring uncarried;
    for (UINT unit = 1; unit <= 0xFFFF; ++unit) {
      if (unit >= 0xD800 && unit <= 0xDFFF) continue;
      std::string bytes = InCodePage(page.codePage, std::wstring(1, static_cast<wchar_t>(unit)));
      if (model::HoldsControlXmlCannotCarry(bytes)) uncarried += static_cast<wchar_t>(unit);
    }
    // Both texts were built in ascending order of code unit, so comparing them compares the two
    // sets.
    EXPECT_EQ(Utf8(uncarried), Utf8(controls)) << page.codePage;
    for (wchar_t unit : controls) {
      EXPECT_FALSE(WriteRuntimeConfigFile(Wide(path), Wide(std::wstring(L"2.0") + unit)))
          << page.codePage << " U+" << static_cast<unsigned>(unit);
    }
  }
}

TEST(WriteRuntimeConfigFile, FailsForAnEmptyPathOrAMissingFolder) {
  ScratchDir dir;
  EXPECT_FALSE(WriteRuntimeConfigFile(WideString(), Wide(L"2.0")));
  std::wstring path = dir / L"missing\\a.config";
  EXPECT_FALSE(WriteRuntimeConfigFile(Wide(path), Wide(L"2.0")));
  // The writer does not create missing folders.
  EXPECT_FALSE(FileExists(path));
}

// A WriteFile that writes one byte less than asked and says so.
void* realWriteFile = nullptr;
BOOL WINAPI ShortWriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written,
                           LPOVERLAPPED overlapped) {
  // The real function succeeds and reports the smaller count, so a caller that looks only at the
  // return value would take this for a full write. The count must be at least 1, as the
  // subtraction is unsigned.
  return reinterpret_cast<decltype(&WriteFile)>(realWriteFile)(file, bytes, count - 1, written,
                                                              overlapped);
}

TEST(WriteRuntimeConfigFile, ShortWriteFailsAndLeavesWhatWasWritten) {
  ScratchDir dir;
  std::wstring path = dir / L"a.config";
  {
    ImportHook hook(nullptr, "KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(ShortWriteFile));
    // Has to be set before the first write, because the replacement calls through this pointer.
    realWriteFile = hook.Original();
    EXPECT_FALSE(WriteRuntimeConfigFile(Wide(path), Wide(L"2.0.50727")));
  }
  std::string expected = ConfigFileFor("2.0.50727");
  // Only the last byte is missing, 115 of 116 written, so the contents go out in one call and the
  // incomplete file is not deleted.
  EXPECT_EQ(ReadFileBytes(path), expected.substr(0, expected.size() - 1));
  // The handle was closed: the file can be opened for writing again.
  WriteFileBytes(path, "again");
}

TEST(WriteRuntimeConfigFile, WorkedExampleFromActionDataToFile) {
  ScratchDir dir;
  std::wstring path = dir / L"Program Files\\app.config";
  CreateDirectoryW((dir / L"Program Files").c_str(), nullptr);
  // The folder name holds a space, so the path survives only through its quotes, and the line end
  // after them has to be trimmed first.
  WideString actionData = Wide(L"/REQVERSION=2.0.50727 \"" + path + L"\"\r\n");
  ASSERT_TRUE(WriteRuntimeConfigFile(ExtractConfigFilePath(actionData),
                                     ExtractRequiredVersion(actionData)));
  EXPECT_EQ(ReadFileBytes(path), ConfigFileFor("2.0.50727"));
}

// --- Running out of memory at every allocation --------------------------------------------------

TEST(AllocationFailure, EveryAllocationOfTheExtractionsFailsTheResult) {
  // Upper case, spaces at both ends and a quoted path give lower-casing, trimming and unquoting
  // something to do.
  WideString actionData = Wide(L"  /REQVERSION=2.0.50727 a b \"C:\\x y\\app.config\" \t");
  // The result is asked whether it failed, because empty text is also a valid answer and would not
  // show that memory ran out.
  ForEachAllocation([&] { ExtractRequiredVersion(actionData); },
                    [&](uint32_t n) { EXPECT_TRUE(ExtractRequiredVersion(actionData).Failed()) << n; });
  ForEachAllocation([&] { ExtractConfigFilePath(actionData); },
                    [&](uint32_t n) { EXPECT_TRUE(ExtractConfigFilePath(actionData).Failed()) << n; });
}

TEST(AllocationFailure, ReadActionDataFailsTheResult) {
  InstallerSession session;
  // With a value set, the read goes on to its second getter call; without one it would end after
  // the first.
  session.SetActionData(L"/reqversion=2.0 c.config");
  ForEachAllocation([&] { ReadActionData(session.Handle()); },
                    [&](uint32_t n) { EXPECT_TRUE(ReadActionData(session.Handle()).Failed()) << n; });
}

TEST(AllocationFailure, WriteLeavesAnExistingFileUntouched) {
  ScratchDir dir;
  std::wstring path = dir / L"a.config";
  WideString version = Wide(L"2.0.50727");
  // The path is converted inside both lambdas, so its conversion is part of the run under test,
  // while the version is made once outside.
  ForEachAllocation([&] { WriteRuntimeConfigFile(Wide(path), version); }, [&](uint32_t n) {
    WriteFileBytes(path, "before");
    EXPECT_FALSE(WriteRuntimeConfigFile(Wide(path), version)) << n;
    // Whatever memory the writer needs must therefore be obtained before it opens the file.
    EXPECT_EQ(ReadFileBytes(path), "before") << n;
  });
}

}  // namespace
