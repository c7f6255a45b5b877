// The check tool's reading of images it cannot load (a package's Binary table may hold one for the
// other architecture): it must stay linear and inside the image whatever the headers claim, and
// on images of this process's machine its verdict on the export is the loader's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/pe_image.h"
#include "support/many_sections_image.h"
#include "support/process_run.h"
#include "support/windows_env.h"

namespace {

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// What the loader makes of the same bytes as a file: LoadLibraryW, then GetProcAddress of
// ManagedInstall, in a child process, since tables outside the image make the lookup fault.
std::string LoaderAnswer(const std::string& image) {
  ScratchDir dir;
  std::wstring path = dir / L"InstallUtilLib.dll";
  WriteFileBytes(path, image);
  return ProbeSays(RunProgram(ExeDirectory() + L"\\load_probe.exe", CommandLineArgument(path)));
}

// A ctest timeout catches a walk that is not linear: a million names against 65,535 sections.
TEST(InspectImage, FindsTheLastOfAMillionNamesAmongManySections) {
  ImageFacts facts = InspectImage(Bytes(ManySectionsImage("LaunchDotNetCustomAction")),
                                  "LaunchDotNetCustomAction");
  EXPECT_TRUE(facts.isImage);
  EXPECT_TRUE(facts.isDll);
  EXPECT_EQ(facts.machine, sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386);
  EXPECT_TRUE(facts.hasExport);
  EXPECT_EQ(facts.exportLookup, ExportLookup::kFound);
}

// Each damage on the image of 65,535 sections and on the same image with its one export section
// alone. Wine's loader refuses the first (193), so the loader's answer is compared on the second.
TEST(InspectImage, SaysWhereTheExportTablesFail) {
  for (DWORD sections : {65535u, 1u}) {
    const std::string image = ManySectionsImage("ManagedInstall", sections);
    const bool askLoader = sections == 1;
    // The export directory is the first thing in the first section, at the headers' end.
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, image.data(), sizeof dos);
    IMAGE_OPTIONAL_HEADER optional;
    std::memcpy(&optional, image.data() + dos.e_lfanew + 4 + sizeof(IMAGE_FILE_HEADER), sizeof optional);
    size_t directory = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
    struct Case {
      const char* what;
      size_t field;  // offset in IMAGE_EXPORT_DIRECTORY
      DWORD value;
      ExportLookup expected;
      const char* loader;  // what load_probe says of the same bytes
    } cases[] = {
        {"intact", offsetof(IMAGE_EXPORT_DIRECTORY, Base), 1, ExportLookup::kFound, "found"},
        {"no functions", offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfFunctions), 0, ExportLookup::kOrdinalOutOfRange, "missing"},
        {"no names", offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfNames), 0, ExportLookup::kNameMissing, "missing"},
        {"address table outside", offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfFunctions), 0x7FFFFFF0, ExportLookup::kTablesOutsideImage, "crash 0xc0000005"},
        // A 32-bit loader's address wraps round into the image, where the name search then runs.
        {"name table outside", offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNames), 0xFFFFFFF0, ExportLookup::kTablesOutsideImage,
         sizeof(void*) == 8 ? "crash 0xc0000005" : "missing"},
        {"names beyond the image", offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfNames), 0x40000000, ExportLookup::kTablesOutsideImage, "crash 0xc0000005"},
    };
    for (const Case& entry : cases) {
      SCOPED_TRACE(std::string(entry.what) + ", " + std::to_string(sections) + " sections");
      std::string damaged = image;
      std::memcpy(&damaged[directory + entry.field], &entry.value, 4);
      ImageFacts facts = InspectImage(Bytes(damaged), "ManagedInstall");
      EXPECT_EQ(facts.exportLookup, entry.expected);
      EXPECT_EQ(facts.hasExport, entry.expected == ExportLookup::kFound);
      if (askLoader) {
        std::string answer = LoaderAnswer(damaged);
        EXPECT_EQ(answer, entry.loader);
        EXPECT_EQ(facts.hasExport, answer == "found");
      }
    }
    // Headers only: the export section reads as the zeros the loader gives its missing bytes
    // (Wine's maps such a file).
    ImageFacts truncated = InspectImage(Bytes(image.substr(0, directory)), "ManagedInstall");
    EXPECT_TRUE(truncated.isImage);
    EXPECT_EQ(truncated.exportLookup, ExportLookup::kNameMissing);
    EXPECT_FALSE(truncated.hasExport);
    if (askLoader) {
      EXPECT_EQ(LoaderAnswer(image.substr(0, directory)), "missing");
    }
  }
  EXPECT_FALSE(InspectImage(Bytes(""), "ManagedInstall").isImage);
}

}  // namespace
