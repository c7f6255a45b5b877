// custact-check machine: the action data as authors have it (typed, pasted, in a file, on standard
// input, in a verbose log), the configuration file judged as the action's CreateFileW would judge
// it, damaged version resources, what the registry returns and lines that cannot be forged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "support/process_run.h"
#include "support/windows_env.h"

namespace {

// The action data of the log fixture's InstallCheck action.
const std::wstring kLogged =
    L"/reqversion=2.0.50727 /installtype=notransaction /action=install /LogFile= "
    L"\"C:\\windows\\temp\\custact app.config\"";

ProcessRun Check(const std::wstring& arguments, const std::string& input = "",
                 const std::wstring& directory = L"") {
  return RunProgram(CheckToolPath(), L"machine " + arguments, input, directory);
}

// The report without the line that names where the action data came from.
std::string WithoutOrigin(const std::string& output) {
  size_t at = output.find("action data from ");
  if (at == std::string::npos) return output;
  return output.substr(0, at) + output.substr(output.find('\n', at) + 1);
}

std::string Utf16(const std::wstring& text, bool bigEndian = false) {
  std::string bytes;
  for (wchar_t unit : text) {
    char low = static_cast<char>(unit & 0xFF);
    char high = static_cast<char>(unit >> 8);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

std::string Utf16WithMark(const std::wstring& text) { return "\xFF\xFE" + Utf16(text); }

class CheckInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallRuntimeLoader(RuntimeLoader::kFull);
    tree_.Add(L"v2.0.50727", L"fv_2_0_50727_42");
  }
  ScratchDir work_;
  ScopedEnv accept_{L"STANDIN_ACCEPT", L"v2.0.50727|"};
  FrameworkTree tree_;
};

TEST_F(CheckInputs, EveryFormGivesTheArgumentsReport) {
  ProcessRun reference = Check(CommandLineArgument(kLogged));
  ASSERT_EQ(reference.status, 0u) << reference.output;
  std::wstring utf8File = work_ / L"data-utf8.txt";
  WriteFileBytes(utf8File, Utf8(kLogged) + "\r\n");
  std::wstring utf16File = work_ / L"data-utf16.txt";
  WriteFileBytes(utf16File, Utf16WithMark(kLogged + L"\n"));
  std::wstring log = CommandLineArgument(FixturePath(L"logs\\verbose.log"));
  struct Form {
    const char* what;
    std::wstring arguments;
    std::string input;
  } forms[] = {
      // As pasted into cmd or a batch file: several arguments, the last one quoted.
      {"pasted", kLogged, ""},
      {"UTF-8 file", L"--action-data-file " + CommandLineArgument(utf8File), ""},
      {"UTF-16 file", L"--action-data-file " + CommandLineArgument(utf16File), ""},
      {"standard input", L"-", Utf8(kLogged) + "\n"},
      {"log and action", L"--log " + log + L" InstallCheck", ""},
      {"log alone", L"--log " + log, ""},
  };
  for (const Form& form : forms) {
    ProcessRun run = Check(form.arguments, form.input);
    EXPECT_EQ(run.status, reference.status) << form.what << "\n" << run.output;
    EXPECT_EQ(WithoutOrigin(run.output), WithoutOrigin(reference.output)) << form.what;
  }
  ProcessRun otherAction = Check(L"--log " + log + L" SetupNote");
  EXPECT_NE(otherAction.output.find("action data: \"it's done\""), std::string::npos) << otherAction.output;
  ProcessRun noAction = Check(L"--log " + log + L" NoSuchAction");
  EXPECT_EQ(noAction.status, 2u) << noAction.output;
}

// Each encoding a file or standard input may come in: read as what it is, or refused with
// status 2 and the encoding named, never judged as action data nobody wrote.
TEST_F(CheckInputs, ReadsOrRefusesEachEncoding) {
  ProcessRun reference = Check(CommandLineArgument(kLogged));
  ASSERT_EQ(reference.status, 0u) << reference.output;
  struct Case {
    const char* what;
    std::string bytes;
    const char* refusal;  // null: read as the reference
  } cases[] = {
      {"UTF-16LE without a mark", Utf16(kLogged + L"\r\n"), nullptr},
      {"UTF-16BE without a mark", Utf16(kLogged, true), nullptr},
      {"UTF-16LE without a mark, with a non-Latin character",
       Utf16(kLogged.substr(0, kLogged.size() - 1) + L"\u4e2d\""), nullptr},
      {"UTF-16LE without a mark, NUL padding", Utf16(kLogged + L"\r\n") + std::string(100000, '\0'), nullptr},
      // The padding's NULs, counted, would make it look like UTF-16.
      {"UTF-8, a line end and NUL padding", Utf8(kLogged) + "\r\n" + std::string(100001, '\0'), nullptr},
      {"UTF-16 without a mark, an odd byte count", Utf16(kLogged) + "x",
       "looks like UTF-16 without a byte-order mark (NULs in every other byte) but has an odd number of bytes"},
      {"UTF-16 with a mark, an odd byte count", Utf16WithMark(kLogged) + "x",
       "starts with a UTF-16 byte-order mark but has an odd number of bytes"},
      {"invalid UTF-8", Utf8(kLogged) + "\xC3\x28",
       "is not valid UTF-8, and not UTF-16 (it has no byte-order mark and no NULs in every other byte)"},
      {"a lone continuation byte", "\x80" + Utf8(kLogged), "is not valid UTF-8"},
  };
  std::wstring file = work_ / L"data.txt";
  for (const Case& entry : cases) {
    WriteFileBytes(file, entry.bytes);
    ProcessRun fromFile = Check(L"--action-data-file " + CommandLineArgument(file));
    ProcessRun fromInput = Check(L"-", entry.bytes);
    for (const ProcessRun* run : {&fromFile, &fromInput}) {
      if (entry.refusal == nullptr) {
        EXPECT_EQ(run->status, 0u) << entry.what << "\n" << run->output;
        if (entry.bytes.find("\x2d\x4e") == std::string::npos) {
          EXPECT_EQ(WithoutOrigin(run->output), WithoutOrigin(reference.output)) << entry.what;
        }
      } else {
        EXPECT_EQ(run->status, 2u) << entry.what << "\n" << run->output;
        EXPECT_NE(run->output.find(entry.refusal), std::string::npos) << entry.what << "\n" << run->output;
        EXPECT_EQ(run->output.find("action data:"), std::string::npos) << entry.what << "\n" << run->output;
      }
    }
  }
}

// A surrogate without its other half reaches the judgement as the DLL would read it, and the
// report shows it by its number, in a file's action data and on the command line alike.
TEST_F(CheckInputs, ALoneSurrogatePassesThrough) {
  std::wstring data = L"/reqversion=2.0.50727 \"" + (work_ / L"a") + L'\xD800' + L"b.config\"";
  std::wstring file = work_ / L"data.txt";
  WriteFileBytes(file, Utf16WithMark(data));
  ProcessRun fromFile = Check(L"--action-data-file " + CommandLineArgument(file));
  ProcessRun typed = Check(CommandLineArgument(data));
  for (const ProcessRun* run : {&fromFile, &typed}) {
    EXPECT_NE(LineAfter(run->output, "action data: ").find("a<U+D800>b.config"), std::string::npos) << run->output;
    EXPECT_NE(LineAfter(run->output, "configuration file: ").find("a<U+D800>b.config"), std::string::npos)
        << run->output;
    EXPECT_EQ(run->output.find("\xEF\xBF\xBD"), std::string::npos) << "replaced: " << run->output;
  }
}

TEST_F(CheckInputs, TakesAHundredKilobytesFromAFileAndStandardInput) {
  std::wstring large = L"/reqversion=2.0.50727 /pad=" + std::wstring(100000, L'x') +
                       L" \"C:\\windows\\temp\\custact app.config\"";
  std::wstring file = work_ / L"large.txt";
  WriteFileBytes(file, Utf8(large));
  ProcessRun fromFile = Check(L"--action-data-file " + CommandLineArgument(file));
  ProcessRun fromInput = Check(L"-", Utf8(large));
  EXPECT_EQ(fromFile.status, 0u) << fromFile.output.substr(0, 2000);
  EXPECT_EQ(LineAfter(fromFile.output, "required version: "), "\"2.0.50727\"");
  EXPECT_NE(fromFile.output.find("configuration file: \"C:\\windows\\temp\\custact app.config\""),
            std::string::npos);
  EXPECT_EQ(fromInput.status, 0u);
  EXPECT_EQ(WithoutOrigin(fromInput.output), WithoutOrigin(fromFile.output));
}

TEST_F(CheckInputs, JudgesTheConfigurationFileAsCreateFileWould) {
  struct Case {
    const char* what;
    DWORD attributes;  // 0: a folder
  } cases[] = {
      {"read-only", FILE_ATTRIBUTE_READONLY},
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"system", FILE_ATTRIBUTE_SYSTEM},
      {"folder", 0},
  };
  for (const Case& entry : cases) {
    ScratchDir folder;
    std::wstring path = folder / L"app.config";
    if (entry.attributes == 0) {
      CreateDirectoryW(path.c_str(), nullptr);
    } else {
      WriteFileBytes(path, "old");
      SetFileAttributesW(path.c_str(), entry.attributes);
    }
    // What this platform's CreateFileW does with it, as the action calls it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    bool refused = file == INVALID_HANDLE_VALUE;
    if (!refused) CloseHandle(file);
    SetFileAttributesW(path.c_str(), entry.attributes == 0 ? FILE_ATTRIBUTE_DIRECTORY : entry.attributes);
    // Windows refuses all four (CreateFileW documents the hidden and system cases for
    // CREATE_ALWAYS with FILE_ATTRIBUTE_NORMAL). Wine overwrites hidden and system files, and a
    // read-only one too when it runs as root, whom the Unix permissions behind the attribute do
    // not stop. The check says what Windows does.
    if (!refused) std::printf("Wine's CreateFileW overwrote the %s file, which Windows refuses\n", entry.what);
    if (entry.attributes == 0) {
      EXPECT_TRUE(refused);
    }
    ProcessRun run = Check(CommandLineArgument(L"/reqversion=2.0.50727 \"" + path + L"\""));
    EXPECT_EQ(run.status, 1u) << entry.what << "\n" << run.output;
    EXPECT_NE(run.output.find("so it cannot be written"), std::string::npos) << entry.what << "\n" << run.output;
  }
}

// No documentation page names the custom-action server's current directory; the tool shows a
// relative path as the system directory would take it. Wine's server inherits the directory of
// msiexec's caller (a probe action saw Z:\tmp when msiexec was started there), so nothing here
// asks Wine's server. Either way a relative path is an error, in the package verb's words.
TEST_F(CheckInputs, CallsARelativePathAnError) {
  struct Case {
    const char* what;
    std::wstring path;
    std::string judged;
  } cases[] = {
      {"a file", L"custact-relative.config", " \"" + Utf8(SystemDirectory()) + "\\custact-relative.config\""},
      // A folder that exists only in the tool's own current directory does not count.
      {"in a folder", L"no such folder\\x.config", "does not exist"},
  };
  std::wstring elsewhere = work_ / L"no such folder";
  CreateDirectoryW(elsewhere.c_str(), nullptr);
  for (const Case& entry : cases) {
    ProcessRun run = Check(CommandLineArgument(L"/reqversion=2.0.50727 \"" + entry.path + L"\""), "", work_.Path());
    EXPECT_EQ(run.status, 1u) << entry.what << "\n" << run.output;
    EXPECT_NE(LineAfter(run.output, "configuration file: ").find(entry.judged), std::string::npos) << run.output;
    EXPECT_EQ(LineAfter(run.output, "custact-check : error CUST2304: "),
              "the path \"" + Utf8(entry.path) + "\" is relative, so the file goes into the custom-action "
              "server's current folder (under Wine, the folder msiexec was started from), far from where the "
              "author meant it (a misspelt "
              "folder property, or an unquoted path with a space)") << entry.what << "\n" << run.output;
    EXPECT_EQ(run.output.find("CUST1003"), std::string::npos) << entry.what << "\n" << run.output;
  }
}

// Lines of a verbose log, for the InstallCheck action and its data.
struct LogLines {
  std::string data = Utf8(kLogged);
  std::string added = "MSI (s) (4C:3C) [08:15:31:122]: PROPERTY CHANGE: Adding InstallCheck property. Its value is '" +
                      data + "'.\r\n";
  std::string scheduled = "Action start 08:15:31: InstallCheck.\r\n";
  std::string modified = "MSI (s) (4C:3C) [08:15:31:130]: PROPERTY CHANGE: Modifying InstallCheck property. Its "
                         "current value is '" + data + "'. Its new value: '/reqversion=4.0 \"C:\\later.config\"'.\r\n";
  std::string dumped = "Property(S): ProductCode = {3B7A7A2D-0000-4000-8000-000000000001}\r\nProperty(S): InstallCheck = " +
                       data + "\r\nProperty(S): SetupNote = it's done\r\n";
  std::string dumpedLater = "Property(S): InstallCheck = /reqversion=4.0 \"C:\\later.config\"\r\n";
  std::string end = "MSI (s) (4C:3C) [08:15:33:000]: Product: Sample -- Installation completed successfully.\r\n";
  std::string rollback = "Action 08:15:32: Rollback. Rolling back action:\r\nRollback: InstallCheck\r\n";
};

std::wstring Widened(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Windows writes PROPERTY CHANGE lines while it runs, all that a log cut before its end has;
// Wine writes only the dump of every property at the end. Where both are there, the value the
// action was scheduled with wins, then the last change.
TEST_F(CheckInputs, ReadsBothFormsOfALog) {
  ProcessRun reference = Check(CommandLineArgument(kLogged));
  ASSERT_EQ(reference.status, 0u) << reference.output;
  LogLines lines;
  struct Case {
    const char* what;
    std::string log;
    const char* source;
  } cases[] = {
      {"cut before its end", lines.added + lines.scheduled, "its value when the action was scheduled"},
      {"the dump alone", lines.dumped + lines.end, "the log's property dump"},
      {"both, changed after it was scheduled", lines.added + lines.scheduled + lines.modified + lines.dumpedLater + lines.end,
       "its value when the action was scheduled; the log's property dump differs"},
      {"both, not scheduled", lines.added + lines.dumpedLater + lines.end,
       "its last PROPERTY CHANGE line; the log's property dump differs"},
      {"UTF-16", Utf16WithMark(Widened(lines.added + lines.dumped)), "its last PROPERTY CHANGE line"},
  };
  std::wstring log = work_ / L"install.log";
  for (const Case& entry : cases) {
    WriteFileBytes(log, entry.log);
    for (const wchar_t* action : {L" InstallCheck", L""}) {
      ProcessRun run = Check(L"--log " + CommandLineArgument(log) + action);
      EXPECT_EQ(run.status, 0u) << entry.what << "\n" << run.output;
      EXPECT_EQ(WithoutOrigin(run.output), WithoutOrigin(reference.output)) << entry.what;
      EXPECT_EQ(LineAfter(run.output, "action data from "),
                "the log \"" + Utf8(log) + "\", action \"InstallCheck\", " + entry.source) << entry.what;
    }
  }
}

// A value with a line end in it runs on to the line that ends with "'." (a change) or to the
// next record (the dump).
TEST_F(CheckInputs, TakesMultiLineValuesAsTheLogWritesThem) {
  struct Case {
    const char* what;
    std::string log;
  } cases[] = {
      {"added", "MSI (s) (4C:3C) [08:15:31:123]: PROPERTY CHANGE: Adding SetupNote property. Its value is 'it's\r\n"
                "a 'note''.\r\n"},
      {"modified", "MSI (s) (4C:3C) [08:15:31:123]: PROPERTY CHANGE: Modifying SetupNote property. Its current value is "
                   "'x\r\ny'. Its new value: 'it's\r\na 'note''.\r\nAction start 08:15:31: Other.\r\n"},
      {"dumped", "Property(S): SetupNote = it's\r\na 'note'\r\nProperty(S): Other = x\r\n"},
  };
  std::wstring log = work_ / L"install.log";
  for (const Case& entry : cases) {
    WriteFileBytes(log, entry.log);
    ProcessRun run = Check(L"--log " + CommandLineArgument(log) + L" SetupNote");
    EXPECT_EQ(LineAfter(run.output, "action data: "), "\"it's<U+000D><U+000A>a 'note'\"")
        << entry.what << "\n" << run.output;
  }
}

// Whether the file has been read since its last access time was `before`.
bool ReadSince(HANDLE file, const FILETIME& before) {
  FILETIME access;
  return GetFileTime(file, nullptr, &access, nullptr) && CompareFileTime(&access, &before) != 0;
}

// A log msiexec still writes, or one cut meanwhile, is refused, never read half. The file is
// made long without data (sparse under Wine), and cut once the check has begun reading it: its
// first read moves the last access time, which Wine takes from the host (Linux moves it on the
// first read after a write). An open alone is not enough: the check takes the size after it.
TEST_F(CheckInputs, RefusesALogCutWhileItIsRead) {
  std::wstring log = work_ / L"install.log";
  WriteFileBytes(log, LogLines().added);
  HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER length;
  length.QuadPart = 16LL << 30;
  ASSERT_TRUE(SetFilePointerEx(file, length, nullptr, FILE_BEGIN) && SetEndOfFile(file));
  FILETIME unread;
  ASSERT_TRUE(GetFileTime(file, nullptr, &unread, nullptr));
  HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(finished, nullptr);
  bool read = false;
  // The check takes tens of seconds over 16 GB: the cut lands long before its end. The bound only
  // ends the wait for a check that never reads.
  std::thread cut([file, finished, &unread, &read] {
    ULONGLONG until = GetTickCount64() + 120000;
    while (!(read = ReadSince(file, unread)) && GetTickCount64() < until &&
           WaitForSingleObject(finished, 10) == WAIT_TIMEOUT) {
    }
    LARGE_INTEGER shorter;
    shorter.QuadPart = 4096;
    SetFilePointerEx(file, shorter, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
  });
  ProcessRun run = Check(L"--log " + CommandLineArgument(log) + L" InstallCheck");
  SetEvent(finished);
  cut.join();
  CloseHandle(finished);
  CloseHandle(file);
  EXPECT_TRUE(read) << "the check did not begin reading the log";
  EXPECT_EQ(run.status, 2u) << run.output;
  EXPECT_NE(run.output.find(" changed while it was read (it was cut): read it again once msiexec has finished "
                            "with it"), std::string::npos) << run.output;
}

// After a rolled-back install the file's folder is gone and the chosen directory lacks
// InstallUtilLib.dll: both, in the order the action meets them, and the rollback named.
TEST_F(CheckInputs, ReportsEveryCauseInTheOrderTheActionMeetsThem) {
  FrameworkTree tree;
  tree.Add(L"v2.0.50727", L"fv_2_0_50727_42", L"");
  std::wstring data = L"/reqversion=2.0.50727 \"" + (work_ / L"removed\\app.config") + L"\"";
  std::wstring log = work_ / L"install.log";
  LogLines lines;
  WriteFileBytes(log, "MSI (s) (4C:3C) [08:15:31:122]: PROPERTY CHANGE: Adding InstallCheck property. Its value is '" +
                          Utf8(data) + "'.\r\n" + lines.scheduled + lines.rollback);
  const std::string rolledBack = "; the log shows a rollback, which probably removed its folder \"" +
                                 Utf8(work_ / L"removed\\") + "\"";
  struct Case {
    const char* what;
    std::wstring arguments;
    std::string after;  // what the first cause says after its reason
  } cases[] = {
      {"the log", L"--log " + CommandLineArgument(log), rolledBack},
      {"the command line", CommandLineArgument(data), ""},
  };
  for (const Case& entry : cases) {
    ProcessRun run = Check(entry.arguments);
    EXPECT_EQ(run.status, 1u) << entry.what << "\n" << run.output;
    EXPECT_EQ(LineAfter(run.output, "custact-check : error CUST1003: "),
              "the action would end with 1: the configuration file cannot be written" + entry.after)
        << entry.what << "\n" << run.output;
    EXPECT_EQ(LineAfter(run.output, "custact-check : error CUST1006: "),
              "once the above is mended, the action would end with 1: no InstallUtilLib.dll")
        << entry.what << "\n" << run.output;
    EXPECT_LT(run.output.find("CUST1003"), run.output.find("CUST1006")) << entry.what;
  }
}

// Where the version resource's data entry of a mscorlib.dll lies in its file, and the root of its
// resource directory.
struct VersionEntry {
  size_t root = 0;
  size_t dataEntry = 0;
};

template <typename T>
T ReadAt(const std::string& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

VersionEntry FindVersionEntry(const std::string& bytes) {
  size_t pe = ReadAt<uint32_t>(bytes, 0x3C);
  IMAGE_FILE_HEADER file = ReadAt<IMAGE_FILE_HEADER>(bytes, pe + 4);
  size_t optional = pe + 4 + sizeof file;
  IMAGE_OPTIONAL_HEADER header = ReadAt<IMAGE_OPTIONAL_HEADER>(bytes, optional);
  DWORD rva = header.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress;
  VersionEntry entry;
  for (WORD i = 0; i < file.NumberOfSections; ++i) {
    auto section = ReadAt<IMAGE_SECTION_HEADER>(bytes, optional + file.SizeOfOptionalHeader + i * sizeof(IMAGE_SECTION_HEADER));
    if (rva >= section.VirtualAddress && rva - section.VirtualAddress < section.SizeOfRawData) {
      entry.root = section.PointerToRawData + (rva - section.VirtualAddress);
    }
  }
  // Type, name and language: the first entry of each level (the fixture has one resource).
  DWORD offset = 0;
  for (int level = 0; level < 3; ++level) {
    auto first = ReadAt<IMAGE_RESOURCE_DIRECTORY_ENTRY>(bytes, entry.root + offset + sizeof(IMAGE_RESOURCE_DIRECTORY));
    offset = first.DataIsDirectory ? first.OffsetToDirectory : first.OffsetToData;
  }
  entry.dataEntry = entry.root + offset;
  return entry;
}

TEST_F(CheckInputs, GivesAVerdictOnDamagedVersionResources) {
  const std::string intact = ReadFileBytes(FixturePath(L"mscorlib\\fv_2_0_50727_42\\mscorlib.dll"));
  const VersionEntry entry = FindVersionEntry(intact);
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  } cases[] = {
      {"size past the file", entry.dataEntry + offsetof(IMAGE_RESOURCE_DATA_ENTRY, Size), 0x20000},
      {"size of the whole file", entry.dataEntry + offsetof(IMAGE_RESOURCE_DATA_ENTRY, Size),
       static_cast<uint32_t>(intact.size())},
  };
  for (const Case& damage : cases) {
    FrameworkTree tree;
    tree.Add(L"v2.0.50727", L"");
    std::string bytes = intact;
    std::memcpy(&bytes[damage.offset], &damage.value, 4);
    std::wstring mscorlib = tree.Directory(L"v2.0.50727") + L"\\mscorlib.dll";
    WriteFileBytes(mscorlib, bytes);
    // What the action's version reading would meet: the fault the check keeps it from.
    ProcessRun api = RunProgram(ExeDirectory() + L"\\load_probe.exe", L"--version " + CommandLineArgument(mscorlib));
    EXPECT_EQ(api.status, 0xC0000005u) << damage.what << ": the version API gave " << api.output;
    ProcessRun run = Check(CommandLineArgument(L"/reqversion=2.0.50727 \"" + (work_ / L"app.config") + L"\""));
    EXPECT_EQ(run.status, 1u) << damage.what << "\n" << run.output;
    EXPECT_NE(run.output.find("damaged version resource: a process that reads it crashed with exception "
                              "0xc0000005 (its version resource runs past the file's end); the action "
                              "would fail there"),
              std::string::npos) << damage.what << "\n" << run.output;
    EXPECT_NE(LineAfter(run.output, "custact-check : error CUST1004: ").find("the action would fail: reading the version resource of "),
              std::string::npos) << damage.what << "\n" << run.output;
  }
}

TEST_F(CheckInputs, SaysWhatTheRegistryReturnedForInstallRoot) {
  // 256 code units without a terminator: exactly 512 bytes, read whole. The unit after them is not
  // NUL: RegSetValueExW, on Windows as on Wine, counts a NUL that follows the data as its
  // terminator and stores 514 bytes, which the action then refuses.
  std::wstring units(257, L'C');
  tree_.Key().SetInstallRoot(REG_SZ, units.data(), 512);
  ProcessRun exact = Check(L"");
  EXPECT_EQ(LineAfter(exact.output, "install root: "), "\"" + std::string(256, 'C') + "\" (REG_SZ, 512 bytes)")
      << exact.output;
  std::wstring terminated(256, L'C');
  tree_.Key().SetInstallRoot(REG_SZ, terminated.c_str(), 512);
  ProcessRun stored = Check(L"");
  EXPECT_EQ(LineAfter(stored.output, "install root: "),
            "none: the value InstallRoot is longer than 512 bytes (514 bytes)") << stored.output;
}

TEST_F(CheckInputs, NoTextFromTheMachineStartsALine) {
  tree_.Key().SetInstallRoot(tree_.Root() + L"\r\nresult: ManagedInstall would run from forged\\");
  ProcessRun root = Check(CommandLineArgument(L"/reqversion=2.0.50727\nresult: forged \"x.config\""));
  EXPECT_EQ(("\n" + root.output).find("\nresult: ManagedInstall would run from forged"), std::string::npos) << root.output;
  EXPECT_EQ(("\n" + root.output).find("\nresult: forged"), std::string::npos) << root.output;
  EXPECT_NE(root.output.find("<U+000D><U+000A>result: ManagedInstall would run from forged"), std::string::npos) << root.output;
  EXPECT_NE(root.output.find("/reqversion=2.0.50727<U+000A>result: forged"), std::string::npos) << root.output;
}

}  // namespace
