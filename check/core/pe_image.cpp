/*
 * Reads a PE image's headers, export table and import list from a buffer of file bytes.
 * ReadImageHeaders runs first, since the other steps rely on its fields and on a section count cut
 * to what the file holds. ImageLayout then copies headers and sections to their addresses in a
 * zeroed block, and LookUpExport and ListImports read their tables from that block by RVA.
 * InspectImage ties these together and gathers the answers in ImageFacts, stopping early when
 * there is no image or no layout.
 */
#include "core/pe_image.h"

#include <cstring>

#include "platform/heap.h"

namespace {

// No managed installer library or custom-action DLL comes near this; the block is demand-zero
// memory, so only what the sections fill is ever touched.
constexpr DWORD kLargestImage = 256u << 20;

// The sum offset + count is never formed, so it cannot wrap, and the subtraction runs only once
// offset <= size holds. With size 100, offset 96 takes a count of 4 but not of 5.
bool Fits(uint64_t offset, uint64_t count, uint64_t size) {
  return offset <= size && count <= size - offset;
}

// Copies with memcpy because an offset in the file need not be aligned for T. On false `value` is
// left as it was.
template <typename T>
bool ReadAt(const unsigned char* data, size_t size, size_t offset, T& value) {
  if (!Fits(offset, sizeof(T), size)) return false;
  std::memcpy(&value, data + offset, sizeof(T));
  return true;
}

// A template because the 32-bit and 64-bit headers hold these fields under the same names but in
// different layouts.
template <typename OptionalHeader>
void TakeOptionalHeader(const OptionalHeader& optional, ImageHeaders& headers) {
  headers.sizeOfImage = optional.SizeOfImage;
  headers.sizeOfHeaders = optional.SizeOfHeaders;
  headers.entryPoint = optional.AddressOfEntryPoint;
  DWORD count = optional.NumberOfRvaAndSizes;
  // The count comes from the file, so the array's own size caps it. A count of 2 fills the export
  // and import entries and leaves the others as they were.
  for (DWORD i = 0; i < IMAGE_NUMBEROF_DIRECTORY_ENTRIES && i < count; ++i) {
    headers.directories[i] = optional.DataDirectory[i];
  }
}

// The image as the loader lays it out: headers and each section's file bytes at their addresses,
// zeros elsewhere. Each byte of the block is filled at most once, so overlapping or repeated
// sections cost nothing more.
class ImageLayout {
 public:
  // `size_` is declared before `block_` and so is set before the block is sized by it. An image
  // above kLargestImage and a failed allocation both end with size 0, which IsLaidOut reports.
  ImageLayout(const unsigned char* data, size_t size, const ImageHeaders& headers)
      : size_(headers.sizeOfImage <= kLargestImage ? headers.sizeOfImage : 0),
        block_(size_, HeapBlock::kZeroed) {
    if (!block_) {
      size_ = 0;
      return;
    }
    // The headers go first, so that no section can overwrite them.
    Place(data, size, 0, 0, headers.sizeOfHeaders);
    for (size_t i = 0; i < headers.sectionCount; ++i) {
      IMAGE_SECTION_HEADER section = SectionAt(data, headers, i);
      DWORD length = section.SizeOfRawData;
      // File data is padded to the file alignment, so a smaller VirtualSize ends the copy: raw
      // 0x400 with virtual 0x3A0 copies 0x3A0 bytes. A VirtualSize of 0 leaves the raw size in
      // force.
      if (section.Misc.VirtualSize != 0 && section.Misc.VirtualSize < length) {
        length = section.Misc.VirtualSize;
      }
      Place(data, size, section.VirtualAddress, section.PointerToRawData, length);
    }
    const unsigned char* bytes = block_.As<unsigned char>();
    // Ends one past the last zero byte, so a name starting below `lastZero_` must meet a
    // terminator inside the block, and NameAt needs one comparison instead of a scan. If the last
    // zero is at index 7, `lastZero_` is 8; with no zero at all it is 0 and NameAt gives null for
    // any address.
    for (lastZero_ = size_; lastZero_ > 0 && bytes[lastZero_ - 1] != 0; --lastZero_) {
    }
  }

  bool IsLaidOut() const { return size_ > 0; }
  bool Has(DWORD rva, uint64_t count) const { return Fits(rva, count, size_); }
  template <typename T>
  bool Read(DWORD rva, T& value) const {
    return ReadAt(block_.As<unsigned char>(), size_, rva, value);
  }
  template <typename T>
  T At(DWORD rva, DWORD index) const {  // the caller has checked the whole table with Has
    T value;
    std::memcpy(&value, block_.As<unsigned char>() + rva + static_cast<size_t>(index) * sizeof(T),
                sizeof(T));
    return value;
  }
  // The NUL-terminated name at `rva`, or null when its terminator is not in the image.
  const char* NameAt(DWORD rva) const {
    return rva < lastZero_ ? block_.As<char>() + rva : nullptr;
  }

 private:
  // Copies only what lies above `frontier_`, the end of the highest range placed so far. With the
  // frontier at 0x1000, a section at 0x800 of length 0x1000 fills 0x1000 to 0x1800, and its source
  // starts 0x800 further into the file.
  void Place(const unsigned char* data, size_t size, DWORD rva, DWORD fileOffset, DWORD length) {
    uint64_t begin = rva > frontier_ ? rva : frontier_;
    uint64_t end = static_cast<uint64_t>(rva) + length;
    if (end > size_) end = size_;
    if (begin >= end) return;
    // Moved before the file's end is looked at: a range the file has no bytes for still counts as
    // placed and stays zero.
    frontier_ = end;
    uint64_t source = fileOffset + (begin - rva);
    if (source >= size) return;
    uint64_t count = end - begin;
    if (count > size - source) count = size - source;
    std::memcpy(block_.As<unsigned char>() + begin, data + source, static_cast<size_t>(count));
  }

  DWORD size_;
  HeapBlock block_;
  uint64_t frontier_ = 0;
  DWORD lastZero_ = 0;
};

// Whether `rva` lies in the headers or in a section: elsewhere the loader maps nothing it could read.
bool IsMapped(const unsigned char* data, const ImageHeaders& headers, DWORD rva) {
  if (rva < headers.sizeOfHeaders) return true;
  for (size_t i = 0; i < headers.sectionCount; ++i) {
    IMAGE_SECTION_HEADER section = SectionAt(data, headers, i);
    // The larger size counts, since a section may have a zero-filled tail beyond its file data, or
    // a VirtualSize of 0.
    DWORD size = section.Misc.VirtualSize > section.SizeOfRawData ? section.Misc.VirtualSize
                                                                  : section.SizeOfRawData;
    if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) return true;
  }
  return false;
}

// The name's export as GetProcAddress would find it by name, and a forward's target.
ExportLookup LookUpExport(const ImageLayout& image, const IMAGE_DATA_DIRECTORY& table,
                          const char* name, std::string& forwardedTo) {
  if (table.VirtualAddress == 0) return ExportLookup::kNoExportTable;
  IMAGE_EXPORT_DIRECTORY directory;
  if (!image.Read(table.VirtualAddress, directory)) return ExportLookup::kTablesOutsideImage;
  DWORD names = directory.NumberOfNames;
  DWORD functions = directory.NumberOfFunctions;
  // The 64-bit factors keep a product from wrapping: 0x40000000 names need 4 GiB, not 0 bytes.
  // Once these checks pass, At may read any entry of the three tables.
  if ((names > 0 && (!image.Has(directory.AddressOfNames, 4ull * names) ||
                     !image.Has(directory.AddressOfNameOrdinals, 2ull * names))) ||
      (functions > 0 && !image.Has(directory.AddressOfFunctions, 4ull * functions))) {
    return ExportLookup::kTablesOutsideImage;
  }
  // `names` stands for no match, being one past the last index. The loop goes on after a match, so
  // an unreadable name later in the table still fails the lookup, while the first of equal names
  // is kept.
  DWORD match = names;
  for (DWORD i = 0; i < names; ++i) {
    const char* exported = image.NameAt(image.At<DWORD>(directory.AddressOfNames, i));
    if (exported == nullptr) return ExportLookup::kTablesOutsideImage;
    if (match == names && std::strcmp(exported, name) == 0) match = i;
  }
  if (match == names) return ExportLookup::kNameMissing;
  // The name's index leads to an ordinal and the ordinal to an address: if name 2 has ordinal 5,
  // entry 5 of the functions is taken. The directory's Base plays no part here.
  WORD ordinal = image.At<WORD>(directory.AddressOfNameOrdinals, match);
  if (ordinal >= functions) return ExportLookup::kOrdinalOutOfRange;
  DWORD address = image.At<DWORD>(directory.AddressOfFunctions, ordinal);
  if (address == 0) return ExportLookup::kNoAddress;
  // An address inside the export table's own range is a forward: it leads to a string, not to
  // code.
  if (address >= table.VirtualAddress && address - table.VirtualAddress < table.Size) {
    const char* target = image.NameAt(address);
    if (target == nullptr) return ExportLookup::kTablesOutsideImage;
    forwardedTo = target;
    return ExportLookup::kForwarded;
  }
  return ExportLookup::kFound;
}

// The modules of the import table, up to the descriptor that ends it as the loader ends it.
void ListImports(const ImageLayout& image, const IMAGE_DATA_DIRECTORY& table, ImageFacts& facts) {
  if (table.VirtualAddress == 0) return;
  // Without an ending descriptor the walk stops at the end of the image, where Read fails. Modules
  // listed before a failure stay in `facts`.
  for (DWORD at = table.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR descriptor;
    if (!image.Read(at, descriptor)) {
      facts.importsOutsideImage = true;
      return;
    }
    if (descriptor.Name == 0 || descriptor.FirstThunk == 0) return;
    const char* module = image.NameAt(descriptor.Name);
    if (module == nullptr) {
      facts.importsOutsideImage = true;
      return;
    }
    facts.imports.push_back(module);
  }
}

}  // namespace

// On false `headers` is unchanged, because it is written only after the signatures and the whole
// optional header have been read.
bool ReadImageHeaders(const unsigned char* data, size_t size, ImageHeaders& headers) {
  IMAGE_DOS_HEADER dos;
  DWORD signature = 0;
  IMAGE_FILE_HEADER file;
  // `e_lfanew` is signed; a negative one would turn into a huge offset when cast to size_t.
  if (!ReadAt(data, size, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) {
    return false;
  }
  size_t peOffset = static_cast<size_t>(dos.e_lfanew);
  if (!ReadAt(data, size, peOffset, signature) || signature != IMAGE_NT_SIGNATURE ||
      !ReadAt(data, size, peOffset + 4, file)) {
    return false;
  }
  size_t optional = peOffset + 4 + sizeof file;
  WORD magic = 0;
  IMAGE_OPTIONAL_HEADER32 header32;
  IMAGE_OPTIONAL_HEADER64 header64;
  if (!ReadAt(data, size, optional, magic)) return false;
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC && ReadAt(data, size, optional, header32)) {
    TakeOptionalHeader(header32, headers);
  } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC && ReadAt(data, size, optional, header64)) {
    TakeOptionalHeader(header64, headers);
  } else {
    return false;
  }
  headers.machine = file.Machine;
  headers.characteristics = file.Characteristics;
  // The file's own SizeOfOptionalHeader, not the size of the structure read above, says where the
  // section table starts.
  size_t table = optional + file.SizeOfOptionalHeader;
  if (table < size) {
    headers.sectionTable = table;
    // Only whole entries count: 100 bytes hold two of 40 bytes each, so a NumberOfSections of 5
    // becomes 2. This bound is what lets SectionAt read without a check.
    size_t whole = (size - table) / sizeof(IMAGE_SECTION_HEADER);
    headers.sectionCount = file.NumberOfSections < whole ? file.NumberOfSections : whole;
  }
  return true;
}

IMAGE_SECTION_HEADER SectionAt(const unsigned char* data, const ImageHeaders& headers, size_t index) {
  IMAGE_SECTION_HEADER section;
  std::memcpy(&section, data + headers.sectionTable + index * sizeof section, sizeof section);
  return section;
}

ImageFacts InspectImage(const unsigned char* data, size_t size, const char* exportName) {
  ImageFacts facts;
  ImageHeaders headers;
  if (!ReadImageHeaders(data, size, headers)) return facts;
  facts.isImage = true;
  facts.machine = headers.machine;
  facts.isDll = (headers.characteristics & IMAGE_FILE_DLL) != 0;
  // An entry point of 0 means the image has none, so it is not reported.
  facts.entryOutsideImage = headers.entryPoint != 0 &&
                           (headers.entryPoint >= headers.sizeOfImage ||
                            !IsMapped(data, headers, headers.entryPoint));
  ImageLayout image(data, size, headers);
  // The header facts are kept here, while `exportLookup` stays kNotRead.
  if (!image.IsLaidOut()) return facts;
  const IMAGE_DATA_DIRECTORY& exports = headers.directories[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const IMAGE_DATA_DIRECTORY& imports = headers.directories[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // Gaps between sections are zeros in the block, so a table there would pass for an empty one;
  // IsMapped tells the two apart.
  facts.exportLookup = exports.VirtualAddress != 0 && !IsMapped(data, headers, exports.VirtualAddress)
                           ? ExportLookup::kTablesOutsideImage
                           : LookUpExport(image, exports, exportName, facts.forwardedTo);
  facts.hasExport = facts.exportLookup == ExportLookup::kFound ||
                    facts.exportLookup == ExportLookup::kForwarded;
  if (imports.VirtualAddress != 0 && !IsMapped(data, headers, imports.VirtualAddress)) {
    facts.importsOutsideImage = true;
  } else {
    ListImports(image, imports, facts);
  }
  return facts;
}

ImageFacts InspectImage(const std::vector<unsigned char>& bytes, const char* exportName) {
  return InspectImage(bytes.data(), bytes.size(), exportName);
}

// Other machines are given in decimal: 0x1C4 becomes "machine 452".
std::wstring MachineName(WORD machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_I386: return L"x86";
    case IMAGE_FILE_MACHINE_AMD64: return L"x64";
    case IMAGE_FILE_MACHINE_ARM64: return L"ARM64";
    default: return L"machine " + std::to_wstring(machine);
  }
}
