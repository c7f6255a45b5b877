// The check tool's reading of images it cannot load (a package's Binary table may hold one for the
// other architecture): it must stay linear and inside the image whatever the headers claim.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/pe_image.h"
#include "support/many_sections_image.h"

namespace {

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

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

TEST(InspectImage, SaysWhereTheExportTablesFail) {
  const std::string image = ManySectionsImage("ManagedInstall");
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
  } cases[] = {
      {"no functions", offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfFunctions), 0, ExportLookup::kOrdinalOutOfRange},
      {"no names", offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfNames), 0, ExportLookup::kNameMissing},
      {"address table outside", offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfFunctions), 0x7FFFFFF0, ExportLookup::kTablesOutsideImage},
      {"name table outside", offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNames), 0xFFFFFFF0, ExportLookup::kTablesOutsideImage},
      {"names beyond the image", offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfNames), 0x40000000, ExportLookup::kTablesOutsideImage},
  };
  for (const Case& entry : cases) {
    std::string damaged = image;
    std::memcpy(&damaged[directory + entry.field], &entry.value, 4);
    ImageFacts facts = InspectImage(Bytes(damaged), "ManagedInstall");
    EXPECT_EQ(facts.exportLookup, entry.expected) << entry.what;
    EXPECT_FALSE(facts.hasExport) << entry.what;
  }
  // Headers only: the export section reads as the zeros the loader would give its missing bytes.
  ImageFacts truncated = InspectImage(Bytes(image.substr(0, directory)), "ManagedInstall");
  EXPECT_TRUE(truncated.isImage);
  EXPECT_EQ(truncated.exportLookup, ExportLookup::kNameMissing);
  EXPECT_FALSE(truncated.hasExport);
  EXPECT_FALSE(InspectImage(Bytes(""), "ManagedInstall").isImage);
}

}  // namespace
