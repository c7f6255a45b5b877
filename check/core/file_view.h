#pragma once

#include <windows.h>

#include <string>

#include "platform/handles.h"

struct MappingTraits {
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static void Close(Value mapping) { CloseHandle(mapping); }
};

struct ViewTraits {
  using Value = const void*;
  static Value Invalid() { return nullptr; }
  static void Close(Value view) { UnmapViewOfFile(view); }
};

// A file's bytes, mapped read-only for as long as this lives: a check reads only the parts it
// needs, however large the file is.
class FileView {
 public:
  explicit FileView(const std::wstring& path);
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // False when the file cannot be opened for reading; `Error` tells why.
  bool IsOpen() const { return static_cast<bool>(file_); }
  DWORD Error() const { return error_; }
  // The bytes; none for an empty file or one that cannot be mapped whole.
  const unsigned char* Data() const { return static_cast<const unsigned char*>(view_.Get()); }
  size_t Size() const { return view_ ? static_cast<size_t>(fileSize_) : 0; }
  uint64_t FileSize() const { return fileSize_; }

 private:
  UniqueFile file_;
  DWORD error_;
  uint64_t fileSize_;
  UniqueResource<MappingTraits> mapping_;
  UniqueResource<ViewTraits> view_;
};
