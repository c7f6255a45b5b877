#include "pe_image.h"

#include <cstring>

#include "platform/handles.h"

namespace {

// A view of the bytes that answers only for what lies inside them.
class Bytes {
 public:
  explicit Bytes(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
  bool Has(size_t offset, size_t count) const {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  template <typename T>
  bool Read(size_t offset, T& value) const {
    if (!Has(offset, sizeof(T))) return false;
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return true;
  }
  // A NUL-terminated name at `offset` equals `name`.
  bool NameAt(size_t offset, const char* name) const {
    size_t length = std::strlen(name) + 1;
    return Has(offset, length) && std::memcmp(bytes_.data() + offset, name, length) == 0;
  }

 private:
  const std::vector<unsigned char>& bytes_;
};

struct Sections {
  size_t table = 0;
  WORD count = 0;
};

// The file offset of a relative virtual address, through the section table.
bool FileOffset(const Bytes& bytes, const Sections& sections, DWORD rva, size_t& offset) {
  for (WORD i = 0; i < sections.count; ++i) {
    IMAGE_SECTION_HEADER section;
    if (!bytes.Read(sections.table + i * sizeof section, section)) return false;
    DWORD size = section.SizeOfRawData > section.Misc.VirtualSize ? section.SizeOfRawData
                                                                   : section.Misc.VirtualSize;
    if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) {
      offset = static_cast<size_t>(rva - section.VirtualAddress) + section.PointerToRawData;
      return true;
    }
  }
  return false;
}

bool ExportsName(const Bytes& bytes, const Sections& sections, DWORD exportRva,
                 const char* name) {
  size_t directoryOffset = 0;
  IMAGE_EXPORT_DIRECTORY directory;
  if (!FileOffset(bytes, sections, exportRva, directoryOffset) ||
      !bytes.Read(directoryOffset, directory)) {
    return false;
  }
  size_t names = 0;
  if (!FileOffset(bytes, sections, directory.AddressOfNames, names)) return false;
  for (DWORD i = 0; i < directory.NumberOfNames; ++i) {
    DWORD nameRva = 0;
    size_t nameOffset = 0;
    if (!bytes.Read(names + static_cast<size_t>(i) * 4, nameRva)) return false;
    if (FileOffset(bytes, sections, nameRva, nameOffset) && bytes.NameAt(nameOffset, name)) {
      return true;
    }
  }
  return false;
}

}  // namespace

ImageFacts InspectImage(const std::vector<unsigned char>& data, const char* exportName) {
  ImageFacts facts;
  Bytes bytes(data);
  IMAGE_DOS_HEADER dos;
  DWORD signature = 0;
  IMAGE_FILE_HEADER file;
  if (!bytes.Read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return facts;
  size_t peOffset = static_cast<size_t>(dos.e_lfanew);
  if (!bytes.Read(peOffset, signature) || signature != IMAGE_NT_SIGNATURE ||
      !bytes.Read(peOffset + 4, file)) {
    return facts;
  }
  size_t optional = peOffset + 4 + sizeof file;
  WORD magic = 0;
  if (!bytes.Read(optional, magic)) return facts;
  DWORD directoryCount = 0;
  IMAGE_DATA_DIRECTORY exports = {};
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    IMAGE_OPTIONAL_HEADER32 header;
    if (!bytes.Read(optional, header)) return facts;
    directoryCount = header.NumberOfRvaAndSizes;
    exports = header.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    IMAGE_OPTIONAL_HEADER64 header;
    if (!bytes.Read(optional, header)) return facts;
    directoryCount = header.NumberOfRvaAndSizes;
    exports = header.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  } else {
    return facts;
  }
  facts.isImage = true;
  facts.machine = file.Machine;
  facts.isDll = (file.Characteristics & IMAGE_FILE_DLL) != 0;
  Sections sections = {optional + file.SizeOfOptionalHeader, file.NumberOfSections};
  facts.hasExport = directoryCount > IMAGE_DIRECTORY_ENTRY_EXPORT && exports.VirtualAddress != 0 &&
                    ExportsName(bytes, sections, exports.VirtualAddress, exportName);
  return facts;
}

bool ReadWholeFile(const std::wstring& path, std::vector<unsigned char>& bytes) {
  bytes.clear();
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  LARGE_INTEGER size;
  // Managed installer libraries and custom-action DLLs are small; anything huge is no image.
  constexpr LONGLONG kLargest = 64 << 20;
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > kLargest) return true;
  bytes.resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!bytes.empty() && (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                   &read, nullptr) || read != bytes.size())) {
    bytes.clear();
  }
  return true;
}

std::wstring MachineName(WORD machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_I386: return L"x86";
    case IMAGE_FILE_MACHINE_AMD64: return L"x64";
    case IMAGE_FILE_MACHINE_ARM64: return L"ARM64";
    default: return L"machine " + std::to_wstring(machine);
  }
}
