/*
 * Builds a PE file in memory, as a string of bytes. All sizes and offsets are worked out first,
 * then a zeroed buffer is filled through one copying helper, so whatever is not written stays
 * zero. Everything written has a file offset equal to its address relative to the image base, so
 * one set of numbers serves for both.
 */
#pragma once

// A DLL for this process's machine with 65,535 sections (or `sections`) and an export table of a
// million names, the last of them `exportName`: the size at which a check that looks up each name
// through the section table takes hours. No code in it; the names are in ascending order, as the
// loader's binary search wants them.

#include <windows.h>

#include <cstring>
#include <string>

// `kSections` has to fit the 16-bit NumberOfSections, and must be at least 2 for the exported
// address to lie in a section.
inline std::string ManySectionsImage(const char* exportName, DWORD kSections = 65535) {
  constexpr DWORD kAlignment = 0x200;
  constexpr DWORD kNames = 1000000;
  auto align = [](size_t size) { return static_cast<DWORD>((size + kAlignment - 1) / kAlignment * kAlignment); };
  using OptionalHeader = IMAGE_OPTIONAL_HEADER;  // the 32- or 64-bit one, as this build
  size_t table = sizeof(IMAGE_DOS_HEADER) + 4 + sizeof(IMAGE_FILE_HEADER) + sizeof(OptionalHeader);
  // On a 64-bit build the table starts at 64 + 4 + 20 + 240 = 328; 65,535 headers of 40 bytes end
  // at 2,621,728, which rounds up to 2,621,952.
  DWORD headers = align(table + kSections * sizeof(IMAGE_SECTION_HEADER));

  // The export section: directory, one address, the names, their ordinals, the strings.
  DWORD exports = headers;
  DWORD functions = exports + sizeof(IMAGE_EXPORT_DIRECTORY);
  DWORD names = functions + 4;
  DWORD ordinals = names + 4 * kNames;
  DWORD filler = ordinals + 2 * kNames;
  DWORD last = filler + 2;
  DWORD dllName = last + static_cast<DWORD>(std::strlen(exportName)) + 1;
  DWORD exportsEnd = dllName + 8;
  DWORD exportsSize = align(exportsEnd - exports);
  DWORD firstEmpty = exports + exportsSize;
  DWORD imageSize = firstEmpty + (kSections - 1) * kAlignment;

  // Only the headers and the export section take up bytes; the empty sections exist in the section
  // table and in SizeOfImage alone.
  std::string bytes(exports + exportsSize, '\0');
  auto put = [&](size_t offset, const void* value, size_t size) { std::memcpy(&bytes[offset], value, size); };
  IMAGE_DOS_HEADER dos = {};
  dos.e_magic = IMAGE_DOS_SIGNATURE;
  dos.e_lfanew = sizeof dos;
  put(0, &dos, sizeof dos);
  DWORD signature = IMAGE_NT_SIGNATURE;
  put(sizeof dos, &signature, 4);
  IMAGE_FILE_HEADER file = {};
  file.Machine = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
  file.NumberOfSections = kSections;
  file.SizeOfOptionalHeader = sizeof(OptionalHeader);
  file.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_DLL |
                         (sizeof(void*) == 4 ? IMAGE_FILE_32BIT_MACHINE : 0);
  put(sizeof dos + 4, &file, sizeof file);
  OptionalHeader optional = {};
  optional.Magic = sizeof(void*) == 8 ? IMAGE_NT_OPTIONAL_HDR64_MAGIC : IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  optional.ImageBase = sizeof(void*) == 8 ? 0x7FF000000000ull : 0x20000000u;
  optional.SectionAlignment = kAlignment;
  optional.FileAlignment = kAlignment;
  optional.MajorOperatingSystemVersion = 4;
  optional.MajorSubsystemVersion = 4;
  optional.SizeOfImage = imageSize;
  optional.SizeOfHeaders = headers;
  optional.Subsystem = IMAGE_SUBSYSTEM_WINDOWS_GUI;
  optional.SizeOfStackReserve = 0x100000;
  optional.SizeOfStackCommit = 0x1000;
  optional.SizeOfHeapReserve = 0x100000;
  optional.SizeOfHeapCommit = 0x1000;
  optional.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
  // The exported address must lie outside this range, or the loader would take it for a forwarder
  // string; firstEmpty comes after it.
  optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT] = {exports, exportsEnd - exports};
  put(sizeof dos + 4 + sizeof file, &optional, sizeof optional);
  for (DWORD i = 0; i < kSections; ++i) {
    IMAGE_SECTION_HEADER section = {};
    // Both names are six characters long; the zeroed header supplies the padding to eight.
    std::memcpy(section.Name, i == 0 ? ".edata" : ".empty", 6);
    section.Misc.VirtualSize = i == 0 ? exportsSize : kAlignment;
    section.VirtualAddress = i == 0 ? exports : firstEmpty + (i - 1) * kAlignment;
    section.SizeOfRawData = i == 0 ? exportsSize : 0;
    section.PointerToRawData = i == 0 ? exports : 0;
    section.Characteristics = IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ;
    put(table + i * sizeof section, &section, sizeof section);
  }
  IMAGE_EXPORT_DIRECTORY directory = {};
  directory.Name = dllName;
  directory.Base = 1;
  directory.NumberOfFunctions = 1;
  directory.NumberOfNames = kNames;
  directory.AddressOfFunctions = functions;
  directory.AddressOfNames = names;
  directory.AddressOfNameOrdinals = ordinals;
  put(exports, &directory, sizeof directory);
  // The ordinals table stays zero, so every name leads to this one entry, an address in the first
  // empty section.
  put(functions, &firstEmpty, 4);
  for (DWORD i = 0; i < kNames; ++i) {
    // All names but the last share the one string "A", so `exportName` must not sort before it.
    DWORD name = i + 1 < kNames ? filler : last;
    put(names + 4 * i, &name, 4);
  }
  put(filler, "A", 2);
  put(last, exportName, std::strlen(exportName) + 1);
  put(dllName, "m.dll", 6);
  return bytes;
}
