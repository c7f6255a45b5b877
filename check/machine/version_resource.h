#pragma once

#include <string>

// Where a file's version resource lies, judged as the version API reaches it: through a data-file
// mapping of the file, whose bytes end where the file ends.
enum class VersionResourcePlace {
  kNone,     // no PE image, or no version resource the API would find
  kInside,   // every part the API reads lies in the file
  kOutside,  // a part lies past the file's end: reading it faults the version API
};

VersionResourcePlace PlaceVersionResource(const std::wstring& path);
