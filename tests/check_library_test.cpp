// custact-check machine on damaged copies of the stand-in InstallUtilLib.dll: its "would run" must
// be what the custom action's own calls make of each copy, as a separate probe program sees them
// (LoadLibraryW by full path, then GetProcAddress of ManagedInstall, never called).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "support/many_sections_image.h"
#include "support/process_run.h"
#include "support/windows_env.h"

namespace {

// Where the stand-in's header fields and export table lie in its file.
struct Fields {
  // Expects a complete, well-formed image of the same bitness as this program: the offsetof values
  // come from the build's own IMAGE_OPTIONAL_HEADER, and Read checks no bounds. The order of the
  // assignments matters, because ToFile uses sectionCount and sections, so both must be set before
  // the first RVA is translated.
  explicit Fields(const std::string& bytes) {
    pe = Read<uint32_t>(bytes, 0x3C);
    // The signature "PE\0\0" takes 4 bytes. With pe at 0x80, the file header starts at 0x84 and,
    // being 20 bytes long, puts the optional header at 0x98.
    file = pe + 4;
    optional = file + sizeof(IMAGE_FILE_HEADER);
    sectionCount = Read<uint16_t>(bytes, file + 2);
    // The section table starts where the optional header ends, and the length of that header is
    // itself a field, 16 bytes into the file header. With optional at 0x98 and a length of 0xE0
    // the table is at 0x178.
    sections = optional + Read<uint16_t>(bytes, file + 16);
    sizeOfImage = optional + offsetof(IMAGE_OPTIONAL_HEADER, SizeOfImage);
    sizeOfHeaders = Read<uint32_t>(bytes, optional + offsetof(IMAGE_OPTIONAL_HEADER, SizeOfHeaders));
    // Entry 0 of the data directory is the export table. Its first four bytes are the RVA and the
    // next four the size, so a 32-bit write here moves the table but keeps its size.
    exportEntry = optional + offsetof(IMAGE_OPTIONAL_HEADER, DataDirectory);
    exports = ToFile(bytes, Read<uint32_t>(bytes, exportEntry));
    IMAGE_EXPORT_DIRECTORY directory = Read<IMAGE_EXPORT_DIRECTORY>(bytes, exports);
    ordinals = ToFile(bytes, directory.AddressOfNameOrdinals);
    functions = ToFile(bytes, directory.AddressOfFunctions);
    dllName = ToFile(bytes, directory.Name);
    // Kept beside the file offset because a forward needs both: the offset to overwrite the text,
    // the RVA to point a function entry at it.
    dllNameRva = directory.Name;
    // Two steps: AddressOfNames leads to an array of RVAs, and its first element leads to the text
    // of the first exported name.
    exportName = ToFile(bytes, Read<uint32_t>(bytes, ToFile(bytes, directory.AddressOfNames)));
  }

  template <typename T>
  static T Read(const std::string& bytes, size_t offset) {
    // Copied out with memcpy because an offset in the file need not be aligned for T.
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }
  // Turns an RVA into a file offset through the section that holds it. With a section at RVA
  // 0x1000 whose raw data starts at 0x400, RVA 0x1234 becomes 0x634. An RVA that no section's raw
  // data covers, including one in the headers, gives 0.
  size_t ToFile(const std::string& bytes, uint32_t rva) const {
    for (uint32_t i = 0; i < sectionCount; ++i) {
      IMAGE_SECTION_HEADER section = Read<IMAGE_SECTION_HEADER>(bytes, sections + i * sizeof section);
      // The lower bound is tested first so that the unsigned subtraction cannot wrap. Comparing
      // with SizeOfRawData leaves out the part of a section that exists only in memory and has no
      // bytes in the file.
      if (rva >= section.VirtualAddress && rva - section.VirtualAddress < section.SizeOfRawData) {
        return section.PointerToRawData + (rva - section.VirtualAddress);
      }
    }
    return 0;
  }

  size_t pe, file, optional, sections, sizeOfImage, sizeOfHeaders, exportEntry, exports, ordinals,
      functions, dllName, exportName;
  uint32_t sectionCount, dllNameRva;
};

// Overwrites in place and never grows the string, so offset + sizeof(T) must lie within it.
// Callers name T explicitly: a plain 0 would be deduced as int and write four bytes even into a
// 16-bit field.
template <typename T>
void Put(std::string& bytes, size_t offset, T value) {
  std::memcpy(&bytes[offset], &value, sizeof value);
}

// Each damage with what the action's own calls did with it here (Wine): "found", "missing" (no
// export), "refused ERROR" (LoadLibraryW failed) or "crash STATUS" (the process died before it
// could answer, with that exit status).
struct Damage {
  const char* what;
  const char* loader;
  // Gets a private copy of the intact bytes, with Fields measured before any damage. It may edit,
  // cut, lengthen or replace the whole copy.
  std::function<void(std::string&, const Fields&)> apply;
};

// The cuts stop inside a structure: 0x3E leaves two of the four bytes of e_lfanew, sections + 60
// leaves one and a half 40-byte section headers, and exportName + 15 keeps just "ManagedInstall"
// with its terminator.
const Damage kDamages[] = {
    {"intact", "found", [](std::string&, const Fields&) {}},
    {"0 bytes", "refused 193", [](std::string& b, const Fields&) { b.clear(); }},
    {"cut in e_lfanew", "refused 193", [](std::string& b, const Fields&) { b.resize(0x3E); }},
    {"cut in the signature", "refused 193", [](std::string& b, const Fields& f) { b.resize(f.pe + 2); }},
    {"cut in the file header", "refused 193", [](std::string& b, const Fields& f) { b.resize(f.file + 10); }},
    {"cut in the optional header", "refused 193", [](std::string& b, const Fields& f) { b.resize(f.optional + 0x40); }},
    {"cut in the section table", "refused 193", [](std::string& b, const Fields& f) { b.resize(f.sections + 60); }},
    {"cut at SizeOfHeaders", "refused 193", [](std::string& b, const Fields& f) { b.resize(f.sizeOfHeaders); }},
    {"cut after the export name", "refused 193", [](std::string& b, const Fields& f) { b.resize(f.exportName + 15); }},
    {"cut in half", "refused 193", [](std::string& b, const Fields&) { b.resize(b.size() / 2); }},
    {"one byte short", "found", [](std::string& b, const Fields&) { b.pop_back(); }},
    {"SizeOfImage 0", "refused 193", [](std::string& b, const Fields& f) { Put<uint32_t>(b, f.sizeOfImage, 0); }},
    {"SizeOfImage too small", "refused 193", [](std::string& b, const Fields& f) { Put<uint32_t>(b, f.sizeOfImage, 0x2000); }},
    // A 64-bit process has the room to map a 2 GB image.
    {"SizeOfImage huge", sizeof(void*) == 8 ? "found" : "refused 8", [](std::string& b, const Fields& f) { Put<uint32_t>(b, f.sizeOfImage, 0x7FFF0000); }},
    {"NumberOfSections 0", "refused 998", [](std::string& b, const Fields& f) { Put<uint16_t>(b, f.file + 2, 0); }},
    {"NumberOfSections 65535", "refused 193", [](std::string& b, const Fields& f) { Put<uint16_t>(b, f.file + 2, 0xFFFF); }},
    {"NumberOfFunctions 0", "missing", [](std::string& b, const Fields& f) {
       // The name can still be looked up, but with no functions every ordinal it leads to is out
       // of range.
       Put<uint32_t>(b, f.exports + offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfFunctions), 0); }},
    {"NumberOfNames 0", "missing", [](std::string& b, const Fields& f) {
       Put<uint32_t>(b, f.exports + offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfNames), 0); }},
    {"ordinal out of range", "missing", [](std::string& b, const Fields& f) { Put<uint16_t>(b, f.ordinals, 0x7FFF); }},
    {"address 0", "missing", [](std::string& b, const Fields& f) { Put<uint32_t>(b, f.functions, 0); }},
    {"address table outside the image", "crash 0xc0000005", [](std::string& b, const Fields& f) {
       // The table's RVA is read only when an export is looked up, so the load succeeds and
       // GetProcAddress faults with an access violation.
       Put<uint32_t>(b, f.exports + offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfFunctions), 0x7FFFFF00); }},
    {"name table outside the image", "crash 0xc0000005", [](std::string& b, const Fields& f) {
       Put<uint32_t>(b, f.exports + offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNames), 0x7FFFFF00); }},
    {"ordinal table outside the image", "crash 0xc0000005", [](std::string& b, const Fields& f) {
       Put<uint32_t>(b, f.exports + offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNameOrdinals), 0x7FFFFF00); }},
    {"export directory outside the image", "crash 0xc0000005", [](std::string& b, const Fields& f) {
       Put<uint32_t>(b, f.exportEntry, 0x7FFFFF00); }},
    {"forward to KERNEL32.Sleep", "found", [](std::string& b, const Fields& f) {
       // 14 characters and the terminator; without the terminator the rest of the old name would
       // be read as part of the forward.
       std::memcpy(&b[f.dllName], "KERNEL32.Sleep", 15);
       // A function entry whose RVA falls inside the export directory's range is taken as the text
       // of a forward, "module.function", not as code. The DLL's own name lies in that range, so
       // its bytes can be reused.
       Put<uint32_t>(b, f.functions, f.dllNameRva); }},
    {"forward to a missing module", "missing", [](std::string& b, const Fields& f) {
       std::memcpy(&b[f.dllName], "NOSUCHMOD.Sleep", 16);
       Put<uint32_t>(b, f.functions, f.dllNameRva); }},
    {"the other architecture", "refused 193", [](std::string& b, const Fields& f) {
       // Machine is the first field of the file header, hence no offset. The value is whichever
       // architecture this build is not.
       Put<uint16_t>(b, f.file, sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64); }},
    {"an import that is nowhere", "refused 126", [](std::string& b, const Fields&) {
       // The explicit length of 8 keeps the terminator in the search, so only a complete name
       // matches. The edit turns it into "msx.dll"; if nothing matched, the copy would stay intact
       // and the expected error 126 would not appear.
       size_t at = b.find(std::string("msi.dll\0", 8));
       if (at != std::string::npos) b[at + 2] = 'x'; }},
    {"entry point outside the image", "refused 998", [](std::string& b, const Fields& f) {
       Put<uint32_t>(b, f.optional + offsetof(IMAGE_OPTIONAL_HEADER, AddressOfEntryPoint), 0x7FFFFF00); }},
    {"NumberOfFunctions 0xFFFFFFFF", "found", [](std::string& b, const Fields& f) {
       Put<uint32_t>(b, f.exports + offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfFunctions), 0xFFFFFFFF); }},
    // The loader follows the forward until the stack overflows. Windows ends such a process with
    // STATUS_STACK_OVERFLOW; 64-bit Wine ends it with exit status 0 and no report.
    {"a forward to itself", sizeof(void*) == 8 ? "crash 0x00000000" : "crash 0xc00000fd", [](std::string& b, const Fields& f) {
       // "#1" asks for an export by ordinal. With an ordinal base of 1 that is the first function
       // entry, the very one redirected here, so resolving it leads back to itself.
       std::memcpy(&b[f.dllName], "InstallUtilLib.#1", 18);
       Put<uint32_t>(b, f.functions, f.dllNameRva); }},
    {"padded past 64 MB", "found", [](std::string& b, const Fields&) { b.append((65u << 20) - b.size(), '\0'); }},
    {"65,535 sections and a million names", "refused 193", [](std::string& b, const Fields&) {
       b = ManySectionsImage("ManagedInstall"); }},
};

TEST(CheckLibrary, WouldRunIsTheLoadersVerdictOnEveryDamagedLibrary) {
  InstallRuntimeLoader(RuntimeLoader::kFull);
  ScratchDir work;
  ScopedEnv accept(L"STANDIN_ACCEPT", L"v2.0.50727|");
  const std::string intact = ReadFileBytes(FixturePath(L"installutil\\full\\InstallUtilLib.dll"));
  // Measured once on the intact bytes; a damaged copy could not be parsed reliably.
  const Fields fields(intact);
  const std::wstring probe = ExeDirectory() + L"\\load_probe.exe";
  const std::wstring actionData = L"/reqversion=2.0.50727 \"" + (work / L"app.config") + L"\"";
  int ran = 0;
  // Runs one case: make puts something at the library's path, the probe gives the real loader's
  // answer, then the check must agree with it. expected pins the probe's answer as well, so the
  // two programs cannot be wrong together unnoticed.
  auto judge = [&](const std::string& what, const std::string& expected,
                   const std::function<void(const std::wstring&)>& make) {
    // A new tree for each case, so that a file or folder left by one is not what the next one
    // loads.
    FrameworkTree tree;
    tree.Add(L"v2.0.50727", L"fv_2_0_50727_42", L"");
    std::wstring library = tree.Directory(L"v2.0.50727") + L"\\InstallUtilLib.dll";
    make(library);
    std::string loader = ProbeSays(RunProgram(probe, CommandLineArgument(library)));
    ProcessRun check = RunProgram(CheckToolPath(), L"machine " + CommandLineArgument(actionData));
    // Attached to every expectation below in this scope, so a failure shows which damage it was
    // and what both programs said.
    SCOPED_TRACE(what + ": the probe says " + loader + "\n" + check.output);
    EXPECT_EQ(loader, expected);
    // A process that ends with no crash code and no answer looks ended from outside: so does
    // 64-bit Wine's end of a stack overflow (status 0, no report).
    bool silent = loader.rfind("crash 0x0", 0) == 0;
    // 0 when the export was found, 4 for a silent end, 1 for everything else: a missing export, a
    // refused load or a crash with a code. "crash 0xc0000005" does not begin with "crash 0x0", so
    // it counts as 1.
    EXPECT_EQ(check.status, loader == "found" ? 0u : silent ? 4u : 1u);
    if (loader.rfind("crash ", 0) == 0) {
      // Skips the six characters of "crash "; base 16 accepts the 0x prefix. "crash 0x00000000"
      // gives 0, and the text looked for then ends in "exit status 0".
      unsigned long code = std::stoul(loader.substr(6), nullptr, 16);
      std::string fate = !silent ? "crashed with exception " + loader.substr(6)
                                 : "ended from outside: one of its processes ended with exit status " +
                                       std::to_string(code);
      EXPECT_NE(check.output.find(fate), std::string::npos);
    }
    ran += loader == "found";
    // A table for the reader of the log; nothing is tested here.
    std::printf("%-40s loader: %-16s check: %s\n", what.c_str(), loader.c_str(),
                LineAfter(check.output, check.status == 0 ? "result: " : "custact-check : ").c_str());
  };
  for (const Damage& damage : kDamages) {
    judge(damage.what, damage.loader, [&](const std::wstring& library) {
      // A fresh copy each time, so damages do not add up.
      std::string bytes = intact;
      damage.apply(bytes, fields);
      WriteFileBytes(library, bytes);
    });
  }
  // CreateDirectoryW makes a directory where the DLL should be; error 5 is access denied.
  judge("a folder by that name", "refused 5",
        [](const std::wstring& library) { CreateDirectoryW(library.c_str(), nullptr); });
  // __fastfail: no handler runs, in the loader or in the process; Windows documents the same.
  judge("a DllMain that fails fast", "crash 0xc0000409", [](const std::wstring& library) {
    CopyFileW(FixturePath(L"installutil\\fails-fast-on-load\\InstallUtilLib.dll").c_str(),
              library.c_str(), FALSE);
  });
  // Guards against a run in which nothing loads and every verdict is trivially a failure. Five
  // entries of the table expect "found", six in a 64-bit build.
  EXPECT_GE(ran, 3);
}

TEST(CheckLibrary, NamesTheCauses) {
  InstallRuntimeLoader(RuntimeLoader::kFull);
  ScratchDir work;
  ScopedEnv accept(L"STANDIN_ACCEPT", L"v2.0.50727|");
  const std::wstring actionData = L"/reqversion=2.0.50727 \"" + (work / L"app.config") + L"\"";
  FrameworkTree tree;
  tree.Add(L"v2.0.50727", L"fv_2_0_50727_42", L"");
  std::wstring library = tree.Directory(L"v2.0.50727") + L"\\InstallUtilLib.dll";
  CreateDirectoryW(library.c_str(), nullptr);
  ProcessRun folder = RunProgram(CheckToolPath(), L"machine " + CommandLineArgument(actionData));
  // The leading newline requires the message to start a line of its own.
  EXPECT_NE(folder.output.find("\ncustact-check : error CUST1006: the action would end with 1: InstallUtilLib.dll is a folder, not a file"),
            std::string::npos) << folder.output;
  // The folder must go first: the padded file takes the same path.
  RemoveDirectoryW(library.c_str());

  std::string padded = ReadFileBytes(FixturePath(L"installutil\\full\\InstallUtilLib.dll"));
  // 65u << 20 is 68,157,440 bytes, just past 64 MB. The subtraction is unsigned, so the library
  // must be smaller than that or the count would wrap.
  padded.append((65u << 20) - padded.size(), '\0');
  WriteFileBytes(library, padded);
  ProcessRun large = RunProgram(CheckToolPath(), L"machine " + CommandLineArgument(actionData));
  EXPECT_EQ(large.status, 0u) << large.output;
  // The size must not stop the check from reading the import table and reporting on it.
  EXPECT_NE(large.output.find("library: import \"msi.dll\": "), std::string::npos) << large.output;
}

// An image larger than the check lays out (256 MB) is judged by the loader alone. When the
// loader's own GetProcAddress then faults, the custom-action server would die there: a "would
// fail" with the code, not a fault of the check.
TEST(CheckLibrary, ALibraryThatCrashesTheLoaderWouldFail) {
  InstallRuntimeLoader(RuntimeLoader::kFull);
  ScratchDir work;
  ScopedEnv accept(L"STANDIN_ACCEPT", L"v2.0.50727|");
  FrameworkTree tree;
  tree.Add(L"v2.0.50727", L"fv_2_0_50727_42", L"");
  std::string bytes = ReadFileBytes(FixturePath(L"installutil\\full\\InstallUtilLib.dll"));
  const Fields fields(bytes);
  // 0x12000000 is 288 MB, above the 256 MB limit. The next edit makes the export lookup fault; its
  // RVA, just under 2 GB, lies outside even this enlarged image.
  Put<uint32_t>(bytes, fields.sizeOfImage, 0x12000000);
  Put<uint32_t>(bytes, fields.exports + offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfFunctions), 0x7FFFFF00);
  WriteFileBytes(tree.Directory(L"v2.0.50727") + L"\\InstallUtilLib.dll", bytes);
  ProcessRun check = RunProgram(CheckToolPath(), L"machine " + CommandLineArgument(
      L"/reqversion=2.0.50727 \"" + (work / L"app.config") + L"\""));
  EXPECT_EQ(check.status, 1u) << check.output;
  // Searched only in what LineAfter returns for this prefix, so the crash has to be given as the
  // reason for the verdict, not merely appear somewhere in the output.
  EXPECT_NE(LineAfter(check.output, "custact-check : error CUST1006: the action would fail: ").find("would end the custom-action server: a process "
                                                     "that loads it and asks for ManagedInstall "
                                                     "crashed with exception 0xc0000005"),
            std::string::npos) << check.output;
  EXPECT_NE(check.output.find("library: not read here: its export and import tables"),
            std::string::npos) << check.output;
  // Here npos is the wanted result: the word must be absent, so the child's crash leaves no
  // unhandled-exception report in the check's output.
  EXPECT_EQ(check.output.find("Unhandled"), std::string::npos) << check.output;
}

// A DllMain that never returns: the child is ended at its time limit, and the check still judges.
TEST(CheckLibrary, ALoadThatHangsWouldFail) {
  InstallRuntimeLoader(RuntimeLoader::kFull);
  ScratchDir work;
  ScopedEnv accept(L"STANDIN_ACCEPT", L"v2.0.50727|");
  FrameworkTree tree;
  tree.Add(L"v2.0.50727", L"fv_2_0_50727_42", L"loops-on-load");
  ProcessRun check = RunProgram(CheckToolPath(), L"machine " + CommandLineArgument(
      L"/reqversion=2.0.50727 \"" + (work / L"app.config") + L"\""));
  EXPECT_EQ(check.status, 1u) << check.output;
  // The check has to wait out the limit before it can say this, so the test itself takes about
  // that long.
  EXPECT_NE(LineAfter(check.output, "custact-check : error CUST1006: the action would fail: ").find("asks for ManagedInstall did not end within 10 s"),
            std::string::npos) << check.output;
}

}  // namespace
