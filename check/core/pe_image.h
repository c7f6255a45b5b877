#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The machine this build of the tool is, and so the one whose DLLs its child processes load.
constexpr WORD kOwnMachine = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;

// How the export asked for was found in the image's export tables.
enum class ExportLookup {
  kNotRead,             // no image, or one too large to lay out
  kNoExportTable,
  kTablesOutsideImage,  // a table or a name lies outside the image: the loader would read past it
  kNameMissing,
  kOrdinalOutOfRange,   // the name's ordinal is not below NumberOfFunctions
  kNoAddress,           // its address table entry is 0
  kForwarded,
  kFound,
};

// What a file's bytes say of it as a Windows image, read without loading it: no code of it runs.
// The image is laid out once, as the loader places its sections, in a block of its own size, and
// every table is read at its address there: the work is linear in the file and the image, whatever
// the tables claim.
struct ImageFacts {
  bool isImage = false;  // a PE image at all
  WORD machine = 0;      // IMAGE_FILE_MACHINE_I386, _AMD64, ...
  bool isDll = false;
  bool hasExport = false;  // exports the name asked for, directly or as a forward
  ExportLookup exportLookup = ExportLookup::kNotRead;
  std::string forwardedTo;           // "MODULE.Function" of a forward
  std::vector<std::string> imports;  // the modules its import table names, in its order
  bool importsOutsideImage = false;  // the import table runs outside the image
  bool entryOutsideImage = false;    // the entry point, DllMain, lies where the image maps nothing
};

ImageFacts InspectImage(const unsigned char* data, size_t size, const char* exportName);
ImageFacts InspectImage(const std::vector<unsigned char>& bytes, const char* exportName);

// The fields of a PE image's headers that the checks use.
struct ImageHeaders {
  WORD machine = 0;
  WORD characteristics = 0;
  DWORD sizeOfImage = 0;
  DWORD sizeOfHeaders = 0;
  DWORD entryPoint = 0;
  IMAGE_DATA_DIRECTORY directories[IMAGE_NUMBEROF_DIRECTORY_ENTRIES] = {};  // absent ones zero
  size_t sectionTable = 0;  // file offset of the section table
  size_t sectionCount = 0;  // the entries of it that lie in the file
};

bool ReadImageHeaders(const unsigned char* data, size_t size, ImageHeaders& headers);
// Entry `index` (below sectionCount) of the section table.
IMAGE_SECTION_HEADER SectionAt(const unsigned char* data, const ImageHeaders& headers, size_t index);

// "x86", "x64" or the machine number.
std::wstring MachineName(WORD machine);
