#include "read_fault.h"

#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <mutex>

namespace yd::testing {

namespace {
std::mutex m;
std::string faulty;  // the canonical path whose reads fail; "" for none
std::atomic<int> failures{0};

std::string full;    // the canonical path whose writes fail; "" for none

bool isFaulty(int fd, const std::string& which = faulty) {
  std::lock_guard lock(m);
  if (which.empty()) return false;
  char target[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 && std::string(target, size_t(n)) == which;
}

template <typename F>
ssize_t readOrFail(const char* name, int fd, void* buf, size_t n, off_t offset) {
  static auto real = reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
  if (isFaulty(fd)) {
    ++failures;
    errno = EIO;
    return -1;
  }
  return real(fd, buf, n, offset);
}
template <typename F>
ssize_t writeOrFail(const char* name, int fd, const void* buf, size_t n, off_t offset) {
  static auto real = reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
  if (isFaulty(fd, full)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buf, n, offset);
}
}  // namespace

diskFull::diskFull(const std::string& path) {
  std::lock_guard lock(m);
  full = std::filesystem::canonical(path).string();
}

diskFull::~diskFull() {
  std::lock_guard lock(m);
  full.clear();
}

readFault::readFault(const std::string& path) {
  std::lock_guard lock(m);
  // The links in /proc/self/fd hold resolved paths, so a path through a symlink would not match
  // without this. canonical throws when the file does not exist.
  faulty = std::filesystem::canonical(path).string();
}

readFault::~readFault() {
  std::lock_guard lock(m);
  faulty.clear();
}

// Counts over the whole process and is not reset by a new readFault, so compare values from before
// and after.
int readFault::failed() { return failures; }

}  // namespace yd::testing

// The test program's own definitions come before the C library's, for the
// code linked into it as well.
extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  return yd::testing::readOrFail<ssize_t (*)(int, void*, size_t, off_t)>("pread", fd, buf, n, offset);
}
extern "C" ssize_t pread64(int fd, void* buf, size_t n, off_t offset) {
  return yd::testing::readOrFail<ssize_t (*)(int, void*, size_t, off_t)>("pread64", fd, buf, n, offset);
}
extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  return yd::testing::writeOrFail<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite", fd, buf, n, offset);
}
extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) {
  return yd::testing::writeOrFail<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64", fd, buf, n, offset);
}
