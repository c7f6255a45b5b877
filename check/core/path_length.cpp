#include "core/path_length.h"

#include <windows.h>

#include "core/path_form.h"

namespace {

constexpr wchar_t kLongForm[] = L"\\\\?\\";
// What NTFS, FAT32, exFAT and ReFS allow in one name, where no volume answers.
constexpr size_t kNameLimit = 255;
// What a path can hold in any form: a UNICODE_STRING's length is counted in 16 bits of bytes.
constexpr size_t kLongFormLimit = 32767;

bool HasLongForm(const std::wstring& path) { return path.compare(0, 4, kLongForm) == 0; }

// The root of the drive `full` lies on, as GetVolumeInformationW takes it ("C:\"); empty for
// a network path, whose server the check does not wait for.
std::wstring VolumeRoot(const std::wstring& full) {
  std::wstring local = WithoutLongForm(full);
  bool drive = local.size() >= 3 && local[1] == L':' && IsPathSeparator(local[2]);
  return drive ? local.substr(0, 3) : L"";
}

}  // namespace

size_t VolumeNameLimits::Of(const std::wstring& root) {
  auto known = asked_.find(root);
  if (known != asked_.end()) return known->second;
  DWORD limit = 0;
  if (root.empty() ||
      !GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &limit, nullptr, nullptr, 0))
    limit = 0;
  asked_[root] = limit;
  return limit;
}

PathLength JudgePathLength(const std::wstring& full, VolumeNameLimits& limits) {
  PathLength verdict;
  verdict.volume = VolumeRoot(full);
  size_t limit = limits.Of(verdict.volume);
  if (limit == 0) verdict.volume.clear();
  verdict.limit = limit == 0 ? kNameLimit : limit;
  for (size_t start = HasLongForm(full) ? 4 : 0; start <= full.size();) {
    size_t end = full.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = full.size();
    if (end - start > verdict.limit) {
      verdict.verdict = PathLength::kNameTooLong;
      verdict.length = end - start;
      verdict.lastName = end == full.size();
      return verdict;
    }
    start = end + 1;
  }
  verdict.limit = HasLongForm(full) ? kLongFormLimit : MAX_PATH - 1;
  if (full.size() > verdict.limit) {
    verdict.verdict = PathLength::kPathTooLong;
    verdict.length = full.size();
  }
  return verdict;
}

std::wstring PathLengthText(const PathLength& length) {
  std::wstring more = std::to_wstring(length.length) + L" characters, more than the " +
                      std::to_wstring(length.limit);
  switch (length.verdict) {
    case PathLength::kFits: break;
    case PathLength::kNameTooLong:
      return (length.lastName ? L"the file's name is " : L"a folder's name in it is ") + more +
             (length.volume.empty() ? L" that Windows' file systems allow in one name"
                                    : L" that the volume " + length.volume + L" allows in one name");
    case PathLength::kPathTooLong:
      return L"the path is " + more +
             (length.limit == MAX_PATH - 1
                  ? L" that MAX_PATH leaves a path without the \\\\?\\ prefix (the custom-action "
                    L"server is not long-path aware)"
                  : L" any path may have");
  }
  return L"";
}

std::wstring PathLengthFix(const PathLength& length) {
  if (length.verdict == PathLength::kNameTooLong) return L"shorten that name";
  if (length.limit == MAX_PATH - 1)
    return L"shorten the folder or the name, or start the path with \\\\?\\";
  return L"shorten it";
}
