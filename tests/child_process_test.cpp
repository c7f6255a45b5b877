// The disposable child: its answer comes back whole, and a child that crashes, ends early or hangs
// gives its fate instead, never a dialog or a hang of the parent. This program is its own child.
// The package verb's requests on hostile files: a cabinet, a DLL's bytes for the checksum.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/child_requests.h"
#include "core/fault.h"
#include "core/private_folder.h"
#include "package/cabinet_extract.h"
#include "package/dll_judgement.h"

namespace {

// For a child meant to hang, which reaches it however slow its start.
constexpr DWORD kLimit = 3000;
// For a chain of children that must not reach a limit: its answer or its end ends the wait at
// once, and a Wine process start on a busy machine can take longer than kLimit.
constexpr DWORD kRoomy = 60000;
// For a hanging child whose steps must come before its limit: room for a start ten times slower
// than a busy machine's (half a second).
constexpr DWORD kStartRoom = 10000;

ChildAnswer RunOne(const std::wstring& request, const std::vector<std::wstring>& arguments,
                const std::wstring& directory = L"", std::vector<HANDLE> inherited = {},
                DWORD limit = kRoomy) {
  return RunChildren({{request, arguments, directory, limit, inherited}}, 1)[0];
}

Answer One(const std::wstring& field) {
  Answer answer;
  answer.Add({field});
  return answer;
}

Answer Echo(const std::vector<std::wstring>& arguments) {
  Answer answer;
  answer.Add(arguments);
  return answer;
}

// A fault outside the tool's own image, as in a platform call: a call through a null pointer.
Answer Crash(const std::vector<std::wstring>&) {
  volatile uintptr_t none = 0;
  reinterpret_cast<void (*)()>(none)();
  return One(L"unreachable");
}

// A fault in the tool's own code: the tool's, told as the verbs tell it.
Answer ToolFault(const std::vector<std::wstring>&) {
  SetStdHandle(STD_ERROR_HANDLE, GetStdHandle(STD_OUTPUT_HANDLE));  // to see its line here
  *static_cast<volatile int*>(nullptr) = 1;
  return One(L"unreachable");
}

Answer Exit(const std::vector<std::wstring>&) {
  ExitProcess(7);
}

Answer Hang(const std::vector<std::wstring>&) {
  for (;;) Sleep(1000);
}

// Ended by another process: a copy of this program that terminates the process given.
Answer Terminate(const std::vector<std::wstring>& arguments) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, std::stoul(arguments[0]));
  TerminateProcess(process, 9);
  return One(L"unreachable");
}

Answer EndedByAnother(const std::vector<std::wstring>&) {
  TellParent(L"waiting to be ended");
  RunChildren({{L"terminate", {std::to_wstring(GetCurrentProcessId())}, L"", kRoomy}}, 1);
  return Hang({});
}

// Starts another copy that hangs and inherits every inheritable handle, the one given too.
Answer StartHanging(const std::vector<std::wstring>&) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(path) + L"\" " + kChildVerb + L" hang";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(path, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return One(L"not started");
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return One(L"started");
}

// Whether each handle value given is a handle here.
Answer Handles(const std::vector<std::wstring>& arguments) {
  Answer answer;
  for (const std::wstring& value : arguments) {
    DWORD flags = 0;
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(value)));
    answer.Add({GetHandleInformation(handle, &flags) ? L"open" : L"none"});
  }
  return answer;
}

Answer Directory(const std::vector<std::wstring>&) {
  wchar_t directory[MAX_PATH];
  return One(std::wstring(directory, GetCurrentDirectoryW(MAX_PATH, directory)));
}

// A child whose own child does not answer ends as that one did, with that one's steps: crashed,
// or its time limit passed (then this one waits for its parent's). The limit is the second
// argument, in ms.
Answer Relay(const std::vector<std::wstring>& arguments) {
  DWORD limit = std::stoul(arguments[1]);
  EndAsChild(RunChildren({{arguments[0], {}, L"", limit}}, 1)[0], limit);
}

Answer StepThenCrash(const std::vector<std::wstring>&) {
  TellParent(L"the grandchild's step");
  return Crash({});
}

Answer StepThenExit(const std::vector<std::wstring>&) {
  TellParent(L"the grandchild's step");
  ExitProcess(0);
}

Answer StepThenHang(const std::vector<std::wstring>&) {
  TellParent(L"the grandchild's step");
  return Hang({});
}

const std::vector<ChildRequest> kRequests = {
    {L"echo", Echo}, {L"crash", Crash}, {L"exit", Exit}, {L"hang", Hang},
    {L"terminate", Terminate}, {L"ended-by-another", EndedByAnother},
    {L"relay", Relay}, {L"step-then-crash", StepThenCrash}, {L"step-then-hang", StepThenHang},
    {L"step-then-exit", StepThenExit}, {L"handles", Handles},
    {L"start-hanging", StartHanging}, {L"directory", Directory}, {L"tool-fault", ToolFault},
    {kChecksumRequest, AnswerChecksum}, {kCabinetExtractRequest, AnswerCabinetExtract},
};

void Put16(std::string& bytes, size_t at, uint16_t value) { std::memcpy(&bytes[at], &value, 2); }
void Put32(std::string& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

struct CabinetFile {
  std::string name;
  std::string data;
};

// An uncompressed cabinet of one folder and one data block: the fixture, not a reader.
std::string Cabinet(const std::vector<CabinetFile>& files) {
  std::string names;
  std::string data;
  for (const CabinetFile& file : files) {
    names += std::string(16, '\0') + file.name + '\0';
    data += file.data;
  }
  size_t filesAt = 36 + 8;
  size_t dataAt = filesAt + names.size();
  std::string cabinet = "MSCF" + std::string(dataAt - 4, '\0') + std::string(8, '\0') + data;
  Put32(cabinet, 8, static_cast<uint32_t>(cabinet.size()));
  Put32(cabinet, 16, static_cast<uint32_t>(filesAt));
  cabinet[24] = 3;  // version 1.3
  cabinet[25] = 1;
  Put16(cabinet, 26, 1);
  Put16(cabinet, 28, static_cast<uint16_t>(files.size()));
  Put32(cabinet, 36, static_cast<uint32_t>(dataAt));
  Put16(cabinet, 40, 1);
  size_t entry = filesAt;
  uint32_t offset = 0;
  for (const CabinetFile& file : files) {
    Put32(cabinet, entry, static_cast<uint32_t>(file.data.size()));
    Put32(cabinet, entry + 4, offset);
    Put16(cabinet, entry + 10, 0x5A21);  // a DOS date in 2025
    offset += static_cast<uint32_t>(file.data.size());
    cabinet.replace(entry + 16, file.name.size(), file.name);
    entry += 16 + file.name.size() + 1;
  }
  Put16(cabinet, dataAt + 4, static_cast<uint16_t>(data.size()));
  Put16(cabinet, dataAt + 6, static_cast<uint16_t>(data.size()));
  return cabinet;
}

void Write(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

std::string Read(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(none)";
  std::string bytes(65536, '\0');
  DWORD read = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

size_t FilesIn(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
  size_t files = 0;
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return files;
}

struct Case {
  const wchar_t* request;
  std::vector<std::wstring> arguments;
  ChildAnswer::Outcome outcome;
  DWORD code;
  std::vector<Record> records;
  std::wstring fate;
};

std::vector<Case> Cases() {
  return {
      {L"echo", {L"a b", L"\"quoted\" \\", L"\u00e9\u4e2d", L"", std::wstring(1, L'\xD800') + L"x"},
       ChildAnswer::kAnswered, 0,
       {{L"a b", L"\"quoted\" \\", L"\u00e9\u4e2d", L"", std::wstring(1, L'\xD800') + L"x"}},
       L"answered"},
      {L"crash", {}, ChildAnswer::kEnded, 0xC0000005, {}, L"crashed with exception 0xc0000005"},
      {L"ended-by-another", {}, ChildAnswer::kEndedFromOutside, 9, {},
       L"ended with exit status 9, with no answer and no crash: it was ended from outside"},
      // A library's ExitProcess tells the parent no more than another process's
      // TerminateProcess. Steps told are no answer, whatever the status.
      {L"exit", {}, ChildAnswer::kEndedFromOutside, 7, {},
       L"ended with exit status 7, with no answer and no crash: it was ended from outside"},
      {L"step-then-exit", {}, ChildAnswer::kEndedFromOutside, 0, {},
       L"ended with exit status 0, with no answer and no crash: it was ended from outside"},
      {L"hang", {}, ChildAnswer::kTimedOut, 0, {}, L"did not end within 3 s"},
      {L"no-such-request", {}, ChildAnswer::kEnded, 2, {},
       L"ended with exit status 2 before answering"},
  };
}

// Only the hanging child is meant to reach its limit.
DWORD LimitOf(const Case& entry) { return std::wstring(entry.request) == L"hang" ? kLimit : kRoomy; }

void ExpectCase(const Case& entry, const ChildAnswer& answer) {
  SCOPED_TRACE(testing::Message() << entry.request);
  EXPECT_EQ(answer.outcome, entry.outcome);
  EXPECT_EQ(answer.code, entry.code);
  EXPECT_EQ(answer.records, entry.records);
  EXPECT_EQ(ChildFate(answer, LimitOf(entry)), entry.fate);
}

TEST(ChildProcess, GivesTheAnswerOrWhatBecameOfTheChild) {
  for (const Case& entry : Cases())
    ExpectCase(entry, RunOne(entry.request, entry.arguments, L"", {}, LimitOf(entry)));
}

// Side by side, fewer at once than there are calls: each answer is the one its call gives alone,
// in the order the calls were made.
TEST(ChildProcess, ChildrenSideBySideGiveTheirOwnAnswersInOrder) {
  std::vector<Case> cases = Cases();
  std::vector<ChildCall> calls;
  for (int round = 0; round < 2; ++round) {
    for (const Case& entry : cases)
      calls.push_back({entry.request, entry.arguments, L"", LimitOf(entry)});
  }
  std::vector<ChildAnswer> answers = RunChildren(calls, 3);
  ASSERT_EQ(answers.size(), calls.size());
  for (size_t at = 0; at < answers.size(); ++at) ExpectCase(cases[at % cases.size()], answers[at]);
}

// Each relay waits for its own child for the limit given; the one whose child hangs then waits
// for this parent's, which must come after its start and that whole limit.
TEST(ChildProcess, AChildEndsAsItsOwnChildThatDidNotAnswer) {
  struct RelayCase {
    const wchar_t* grandchild;
    DWORD limit;  // the relay's for the grandchild
    ChildAnswer::Outcome outcome;
    DWORD code;
    const wchar_t* step;
  } cases[] = {
      {L"step-then-crash", kRoomy, ChildAnswer::kEnded, 0xC0000005, L"the grandchild's step"},
      {L"step-then-hang", kStartRoom, ChildAnswer::kTimedOut, 0, L"the grandchild's step"},
      {L"ended-by-another", kRoomy, ChildAnswer::kEndedFromOutside, 9, L"waiting to be ended"},
  };
  std::vector<ChildCall> calls;
  for (const RelayCase& entry : cases) {
    calls.push_back(
        {L"relay", {entry.grandchild, std::to_wstring(entry.limit)}, L"", entry.limit * 2});
  }
  std::vector<ChildAnswer> answers = RunChildren(calls, calls.size());
  for (size_t at = 0; at < calls.size(); ++at) {
    SCOPED_TRACE(testing::Message() << cases[at].grandchild);
    EXPECT_EQ(answers[at].outcome, cases[at].outcome);
    EXPECT_EQ(answers[at].code, cases[at].code);
    EXPECT_EQ(LastStep(answers[at].text), cases[at].step);
  }
}

// The check's own fault: one line and status 3, never a crash report.
TEST(ChildProcess, AFaultOfTheToolEndsItWithOneLineAndStatus3) {
  ChildAnswer answer = RunOne(L"tool-fault", {});
  EXPECT_EQ(answer.outcome, ChildAnswer::kEnded);
  EXPECT_EQ(answer.code, 3u);
  // The line is UTF-8, as on any pipe: the bytes as they came (an odd last byte is lost).
  std::string line;
  for (wchar_t unit : answer.text) line += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  // After the mark of its own end, in UTF-16 as any answer.
  const std::string mark("\x1D\0\n\0", 4);
  ASSERT_EQ(line.rfind(mark, 0), 0u) << line;
  line.erase(0, mark.size());
  EXPECT_EQ(line.rfind("custact-check: the check could not finish: exception 0xc0000005 at 0x", 0), 0u) << line;
  EXPECT_EQ(line.find('\n'), line.rfind('\n')) << "one line: " << line;
}

// The grandchild holds the write end of a pipe the child was given: the pipe breaks only once
// both are gone.
TEST(ChildProcess, WhatTheChildStartedEndsWithIt) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE reading = nullptr;
  HANDLE writing = nullptr;
  ASSERT_TRUE(CreatePipe(&reading, &writing, &inherit, 0));
  ChildAnswer answer = RunOne(L"start-hanging", {}, L"", {writing});
  CloseHandle(writing);
  ASSERT_EQ(answer.outcome, ChildAnswer::kAnswered) << ChildFate(answer, kRoomy);
  ASSERT_EQ(answer.records, std::vector<Record>{{L"started"}});
  // The break ends the wait; the bound only stops a grandchild that outlived it.
  DWORD available = 0;
  ULONGLONG until = GetTickCount64() + kRoomy;
  while (PeekNamedPipe(reading, nullptr, 0, nullptr, &available, nullptr) &&
         GetTickCount64() < until) {
    Sleep(10);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE)) << "the grandchild outlived it";
  CloseHandle(reading);
}

// Of two inheritable handles, the child has the one its call names and not the other.
TEST(ChildProcess, AChildInheritsOnlyTheHandlesItIsGiven) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE given = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  HANDLE other = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(given, nullptr);
  ASSERT_NE(other, nullptr);
  ChildAnswer answer = RunOne(L"handles",
                           {std::to_wstring(reinterpret_cast<uintptr_t>(given)),
                            std::to_wstring(reinterpret_cast<uintptr_t>(other))},
                           L"", {given});
  EXPECT_EQ(answer.records, (std::vector<Record>{{L"open"}, {L"none"}})) << ChildFate(answer, kRoomy);
  CloseHandle(given);
  CloseHandle(other);
}

TEST(ChildProcess, RunsInTheDirectoryGiven) {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  ChildAnswer answer = RunOne(L"directory", {}, system);
  ASSERT_EQ(answer.outcome, ChildAnswer::kAnswered) << ChildFate(answer, kRoomy);
  ASSERT_EQ(answer.records.size(), 1u);
  EXPECT_EQ(_wcsicmp(answer.records[0][0].c_str(), system), 0) << answer.records[0][0].c_str();
}

// Only the file asked for is taken out, to the path the tool gives, whatever else the cabinet
// holds or says; the private folder goes with everything in it.
TEST(PackageRequests, TheCabinetReaderTakesOutOnlyTheFileAsked) {
  std::string dll = "MZ the installed file";
  std::string two = Cabinet({{"Payload", "payload"}, {"CustactFile", dll}});
  std::string huge = two;
  Put32(huge, 44 + 16 + 8, 0x7FFFFFFF);  // the second file's size
  struct CabinetCase {
    const char* what;
    std::string cabinet;
    const wchar_t* name;
    CabinetExtract::Result result;
  } cases[] = {
      {"the second of two files", two, L"CustactFile", CabinetExtract::kExtracted},
      {"a name in another letter case", two, L"custactfile", CabinetExtract::kAbsent},
      {"a name the cabinet does not hold", two, L"Other", CabinetExtract::kAbsent},
      {"a size past the cap", huge, L"CustactFile", CabinetExtract::kTooLarge},
      // Wine's SetupIterateCabinetW answers TRUE on a file that is no cabinet, iterating
      // nothing; Windows' is documented to fail.
      {"no cabinet", "not a cabinet at all", L"CustactFile", CabinetExtract::kAbsent},
      // Wine's reader writes what the cut data block gives and answers success: the size the
      // cabinet states tells.
      {"a cut cabinet", two.substr(0, two.size() - 8), L"CustactFile", CabinetExtract::kCut},
  };
  std::wstring kept;
  {
    PrivateFolder folder;
    ASSERT_TRUE(folder.IsMade()) << folder.Error();
    kept = folder.Path();
    for (const CabinetCase& entry : cases) {
      SCOPED_TRACE(entry.what);
      std::wstring cabinet = folder.Path() + L"test.cab";
      std::wstring destination = folder.Path() + L"out.dll";
      Write(cabinet, entry.cabinet);
      DeleteFileW(destination.c_str());
      CabinetExtract extract =
          ReadCabinetExtract(RunOne(kCabinetExtractRequest, {cabinet, entry.name, destination}));
      EXPECT_EQ(extract.result, entry.result) << ChildFate(extract.child, kRoomy) << " "
                                              << extract.error;
      if (entry.result == CabinetExtract::kExtracted) {
        EXPECT_EQ(Read(destination), dll);
      }
      // Nothing but the cabinet and, at most, the destination.
      EXPECT_LE(FilesIn(folder.Path()), 2u);
      EXPECT_EQ(Read(folder.Path() + L"Payload"), "(none)");
      EXPECT_EQ(Read(folder.Path() + L"CustactFile"), "(none)");
    }
  }
  EXPECT_EQ(GetFileAttributesW(kept.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A PE32 header with the checksum given; the rest of its 4 KiB is zeros.
std::string ImageWithChecksum(uint32_t checksum) {
  std::string bytes(4096, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  Put32(bytes, 0x3C, 0x80);
  bytes.replace(0x80, 4, std::string("PE\0\0", 4));
  Put16(bytes, 0x84, 0x14C);
  Put16(bytes, 0x94, 0xE0);  // the optional header's size
  Put16(bytes, 0x98, 0x10B);
  Put32(bytes, 0x98 + 64, checksum);
  return bytes;
}

// A header whose NT signature is the file's last four bytes: reading the optional header runs
// off the mapping. Wine's CheckSumMappedFile faults there; Windows' may answer instead, which
// this test, as run under Wine, would show as a failure.
std::string SignatureAtTheEnd() {
  std::string bytes(4096, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  Put32(bytes, 0x3C, 4092);
  bytes.replace(4092, 4, std::string("PE\0\0", 4));
  return bytes;
}

// What the checksum child says of a DLL's bytes, and its own crash on them is the DLL's damage,
// never the tool's crash.
TEST(PackageRequests, TheChecksumTellsTheDllsDamage) {
  PrivateFolder folder;
  ASSERT_TRUE(folder.IsMade()) << folder.Error();
  struct ChecksumCase {
    const char* what;
    std::string bytes;
    std::wstring damage;  // its start
  } cases[] = {
      {"no checksum", ImageWithChecksum(0), L""},
      {"a checksum that differs", ImageWithChecksum(0x12345678),
       L"its PE checksum 0x12345678 does not match its bytes (0x"},
      {"a signature at the end", SignatureAtTheEnd(),
       L"CheckSumMappedFile, given its bytes in a process of its own, crashed with exception "
       L"0xc0000005: the DLL is damaged"},
  };
  for (const ChecksumCase& entry : cases) {
    SCOPED_TRACE(entry.what);
    std::wstring path = folder.Path() + L"edge.dll";
    Write(path, entry.bytes);
    std::wstring damage = ChecksumDamage(ReadChecksum(RunOne(kChecksumRequest, {path})));
    EXPECT_EQ(damage.substr(0, entry.damage.size()), entry.damage) << damage.c_str();
    EXPECT_EQ(damage.empty(), entry.damage.empty()) << damage.c_str();
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring(argv[1]) == kChildVerb) {
    return ServeChild(argc, argv, kRequests);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
