// The lock is flock on the folder itself: nothing is written into the
// client folder, and the lock ends with the process.
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/failure.h"

namespace yd {

folderLock::folderLock(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int r;
  while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) < 0 && errno == EINTR) {
  }
  if (r < 0) {
    ::close(fd);
    throw failure(folderBusyText(folder));
  }
  handle_ = fd;
}

folderLock::~folderLock() {
  if (handle_ >= 0) ::close(int(handle_));
}

}  // namespace yd
