#include "machine/version_resource.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/file_view.h"
#include "core/pe_image.h"

namespace {

constexpr WORD kVersionInfoId = 1;  // VS_VERSION_INFO

// Addresses to file offsets as a data-file mapping resolves them: through the section whose file
// bytes hold the address. The table is sorted once, so each lookup is a binary search however many
// sections there are.
class FileOffsets {
 public:
  FileOffsets(const unsigned char* data, const ImageHeaders& headers) {
    sections_.reserve(headers.sectionCount);
    for (size_t i = 0; i < headers.sectionCount; ++i) {
      IMAGE_SECTION_HEADER section = SectionAt(data, headers, i);
      sections_.push_back({section.VirtualAddress, section.SizeOfRawData, section.PointerToRawData});
    }
    std::stable_sort(sections_.begin(), sections_.end(),
                     [](const Span& a, const Span& b) { return a.address < b.address; });
  }

  bool ToFile(DWORD rva, uint64_t& offset) const {
    auto after = std::upper_bound(sections_.begin(), sections_.end(), rva,
                                  [](DWORD value, const Span& span) { return value < span.address; });
    if (after == sections_.begin()) return false;
    const Span& span = *(after - 1);
    if (rva - span.address >= span.size) return false;
    offset = static_cast<uint64_t>(span.fileOffset) + (rva - span.address);
    return true;
  }

 private:
  struct Span {
    DWORD address;
    DWORD size;
    DWORD fileOffset;
  };
  std::vector<Span> sections_;
};

// The resource tree, read in the file: offsets in it count from the root directory.
class ResourceTree {
 public:
  ResourceTree(const unsigned char* data, size_t size, uint64_t root)
      : data_(data), size_(size), root_(root) {}

  template <typename T>
  bool Read(DWORD offset, T& value) const {
    uint64_t at = root_ + offset;
    if (at > size_ || sizeof(T) > size_ - at) return false;
    std::memcpy(&value, data_ + at, sizeof(T));
    return true;
  }

  // The entries of the directory at `offset`; false when any of them lies past the file.
  bool Entries(DWORD offset, std::vector<IMAGE_RESOURCE_DIRECTORY_ENTRY>& entries) const {
    IMAGE_RESOURCE_DIRECTORY directory;
    if (!Read(offset, directory)) return false;
    size_t count = static_cast<size_t>(directory.NumberOfNamedEntries) + directory.NumberOfIdEntries;
    uint64_t first = root_ + offset + sizeof directory;
    if (first > size_ || count * sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY) > size_ - first) {
      return false;
    }
    entries.resize(count);
    if (count > 0) std::memcpy(entries.data(), data_ + first, count * sizeof entries[0]);
    return true;
  }

 private:
  const unsigned char* data_;
  size_t size_;
  uint64_t root_;
};

// The subdirectory that the entry with the numeric `id` leads to, if any.
bool Subdirectory(const std::vector<IMAGE_RESOURCE_DIRECTORY_ENTRY>& entries, WORD id,
                  DWORD& offset) {
  for (const IMAGE_RESOURCE_DIRECTORY_ENTRY& entry : entries) {
    if (!entry.NameIsString && entry.Id == id && entry.DataIsDirectory) {
      offset = entry.OffsetToDirectory;
      return true;
    }
  }
  return false;
}

VersionResourcePlace PlaceInImage(const unsigned char* data, size_t size) {
  ImageHeaders headers;
  if (!ReadImageHeaders(data, size, headers)) return VersionResourcePlace::kNone;
  const IMAGE_DATA_DIRECTORY& resources = headers.directories[IMAGE_DIRECTORY_ENTRY_RESOURCE];
  FileOffsets offsets(data, headers);
  uint64_t root = 0;
  if (resources.VirtualAddress == 0 || !offsets.ToFile(resources.VirtualAddress, root)) {
    return VersionResourcePlace::kNone;
  }
  ResourceTree tree(data, size, root);
  std::vector<IMAGE_RESOURCE_DIRECTORY_ENTRY> entries;
  DWORD types = 0;
  DWORD names = 0;
  if (!tree.Entries(0, entries)) return VersionResourcePlace::kOutside;
  if (!Subdirectory(entries, static_cast<WORD>(reinterpret_cast<ULONG_PTR>(RT_VERSION)), types)) {
    return VersionResourcePlace::kNone;
  }
  if (!tree.Entries(types, entries)) return VersionResourcePlace::kOutside;
  if (!Subdirectory(entries, kVersionInfoId, names)) return VersionResourcePlace::kNone;
  if (!tree.Entries(names, entries)) return VersionResourcePlace::kOutside;
  // Whichever language the API settles on, none may reach past the file.
  VersionResourcePlace place = VersionResourcePlace::kNone;
  for (const IMAGE_RESOURCE_DIRECTORY_ENTRY& language : entries) {
    if (language.DataIsDirectory) continue;
    IMAGE_RESOURCE_DATA_ENTRY entry;
    uint64_t at = 0;
    if (!tree.Read(language.OffsetToData, entry)) return VersionResourcePlace::kOutside;
    if (!offsets.ToFile(entry.OffsetToData, at)) continue;  // the API finds no data there
    if (at > size || entry.Size > size - at) return VersionResourcePlace::kOutside;
    place = VersionResourcePlace::kInside;
  }
  return place;
}

}  // namespace

VersionResourcePlace PlaceVersionResource(const std::wstring& path) {
  FileView file(path);
  return PlaceInImage(file.Data(), file.Size());
}
