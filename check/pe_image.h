#pragma once

#include <windows.h>

#include <string>
#include <vector>

// What a file's bytes say of it as a Windows image, read without loading it: no code of it runs,
// and every offset in it is checked against its size.
struct ImageFacts {
  bool isImage = false;  // a PE image at all
  WORD machine = 0;      // IMAGE_FILE_MACHINE_I386, _AMD64, ...
  bool isDll = false;
  bool hasExport = false;  // exports the name asked for
};

ImageFacts InspectImage(const std::vector<unsigned char>& bytes, const char* exportName);

// The whole file, or nothing when it cannot be read; false when it does not exist.
bool ReadWholeFile(const std::wstring& path, std::vector<unsigned char>& bytes);

// "x86", "x64" or the machine number.
std::wstring MachineName(WORD machine);
