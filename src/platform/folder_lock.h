#pragma once
// One launcher or console tool at a time works on a client folder: the lock
// is held while an update or a restore runs, so that two never interleave
// their writes. It is the system's (a lock on the folder, or a named object),
// so a process that dies releases it.
#include <cstdint>
#include <string>

namespace yd {

class folderLock {
 public:
  // Takes the lock of `folder` or raises a failure that tells the player
  // another launcher or console tool is working there. A folder that cannot
  // be opened is not locked: whatever then works on it fails on its own.
  explicit folderLock(const std::string& folder);
  ~folderLock();
  folderLock(const folderLock&) = delete;
  folderLock& operator=(const folderLock&) = delete;

 private:
  intptr_t handle_ = -1;
};

// The failure's text for a folder that another process holds.
std::string folderBusyText(const std::string& folder);

}  // namespace yd
