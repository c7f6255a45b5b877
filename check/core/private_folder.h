#pragma once

#include <windows.h>

#include <functional>
#include <string>

// A folder of the tool's own under the user's temporary folder, for copies of hostile files:
// made fresh (never one that was there), and taken away with every file in it when this goes.
// Its name gives its owner, the process's id and start time, so that a run killed before it
// could remove its folder leaves it to the next run, which removes folders whose owner has ended
// (and those of versions before the mark, "cck<pid>-<tick count>", whose pid no process has).
class PrivateFolder {
 public:
  PrivateFolder();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // False when no folder could be made: `Error` tells why.
  bool IsMade() const { return !path_.empty(); }
  DWORD Error() const { return error_; }
  // With a closing backslash.
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring path_;
  DWORD error_ = ERROR_SUCCESS;
};

// Removes the private folders of this process, as a run that is interrupted must before it ends.
void RemoveOwnPrivateFolders();

// A new file in the private folder `folder`, written by `write`; empty when it cannot be.
std::wstring NewPrivateFile(const std::wstring& folder,
                            const std::function<bool(HANDLE file)>& write);
