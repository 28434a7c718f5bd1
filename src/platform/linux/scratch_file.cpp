// A scratch file on POSIX: opened unnamed in the folder (O_TMPFILE), or
// where the file system cannot, under a temporary name removed at once.
#include "platform/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/failure.h"
#include "platform/files.h"
#include "platform/tree_dir.h"

namespace yd {

namespace {
[[noreturn]] void fail(const char* op, const std::string& path, int err) {
  throw failure(std::string(op) + " " + path + ": " + std::strerror(err));
}
}  // namespace

struct scratchFile::handle {
  int fd = -1;
};

scratchFile::scratchFile(const treeFolder& folder, const std::string& what) : h_(new handle), what_(what) {
  const int dir = int(folder.nativeHandle());
  h_->fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (h_->fd >= 0) return;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail("write", what_, errno);
  const std::string name = scratchName(folder, static_cast<unsigned long>(::getpid()));
  h_->fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (h_->fd < 0) fail("write", what_, errno);
  // ENOENT: another run's removeScratchLeftovers came first.
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
    int e = errno;
    ::close(h_->fd);
    h_->fd = -1;
    fail("remove", what_, e);
  }
}

scratchFile::~scratchFile() {
  // Nothing it held is kept: a failed close loses nothing.
  if (h_->fd >= 0) ::close(h_->fd);
}

void scratchFile::append(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(h_->fd, data.data(), data.size(), off_t(size_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write", what_, n < 0 ? errno : ENOSPC);
    data.remove_prefix(size_t(n));
    size_ += uint64_t(n);
  }
}

std::string scratchFile::readAt(uint64_t offset, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(h_->fd, out.data() + got, n - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) fail("read", what_, errno);
    if (r == 0) break;
    got += size_t(r);
  }
  out.resize(got);
  return out;
}

}  // namespace yd
