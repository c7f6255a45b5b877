/*
 * Opens and maps a file in a chain of steps, where a failure passes down as size 0 or null and
 * leaves an empty view.
 */
#include "core/file_view.h"

namespace {

uint64_t SizeOf(HANDLE file) {
  LARGE_INTEGER size;
  if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) return 0;
  return static_cast<uint64_t>(size.QuadPart);
}

// None for an empty file, which cannot be mapped, or one larger than the address space.
HANDLE MapWhole(HANDLE file, uint64_t size) {
  if (size == 0 || size > SIZE_MAX) return nullptr;
  return CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
}

const void* ViewOf(HANDLE mapping) {
  return mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
}

}  // namespace

// The chain relies on the members being initialized in their declaration order; GetLastError comes
// right after CreateFileW, before a later call can replace its value.
FileView::FileView(const std::wstring& path)
    : file_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, 0, nullptr)),
      error_(file_ ? ERROR_SUCCESS : GetLastError()),
      fileSize_(SizeOf(file_.Get())),
      mapping_(MapWhole(file_.Get(), fileSize_)),
      view_(ViewOf(mapping_.Get())) {}
