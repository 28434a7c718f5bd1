// POSIX file system access.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "platform/linux/folder_names.h"
#include "platform/tree_dir.h"

namespace yd {

namespace {

[[noreturn]] void fail(const char* op, const std::string& path, int err) {
  throw failure(std::string(op) + " " + path + ": " + std::strerror(err));
}

mode_t modeOf(fileMode m) { return m == fileMode::executable ? 0755 : 0644; }

struct fd {
  int v = -1;
  ~fd() {
    if (v >= 0) ::close(v);
  }
};

void writeAll(int f, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(f, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", path, errno);
    }
    data.remove_prefix(size_t(n));
  }
}

}  // namespace

void syncFolder(const std::string& folder) {
  // A folder that cannot be opened for reading (no read permission) cannot
  // be flushed; the renames in it stand all the same.
  int f = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f < 0) return;
  // EINVAL: a file system that keeps no folder entries to flush.
  if (::fsync(f) != 0 && errno != EINVAL) {
    int e = errno;
    ::close(f);
    fail("sync", folder, e);
  }
  if (::close(f) != 0) fail("close", folder, errno);
}

namespace {

// Makes a rename durable: the folder entry itself must reach the disk.
void syncFolderOf(const std::string& path) { syncFolder(dirName(path)); }

}  // namespace

namespace {
// Opens a regular file for reading. O_NONBLOCK keeps the open of a pipe
// from waiting for a writer; the type is then tested on what was opened.
void openRegular(fd& f, const std::string& path, struct stat& st) {
  f.v = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f.v < 0) fail("open", path, errno);
  if (::fstat(f.v, &st) != 0) fail("stat", path, errno);
  if (S_ISDIR(st.st_mode)) fail("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) throw failure("read " + path + ": not a regular file");
}
}  // namespace

std::string readFile(const std::string& path, uint64_t limit) {
  fd f;
  struct stat st {};
  openRegular(f, path, st);
  if (uint64_t(st.st_size) > limit)
    throw failure("read " + path + ": larger than " + std::to_string(limit) + " bytes");
  std::string out;
  if (st.st_size > 0) out.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.v, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
    // A file that grows while it is read is bounded all the same.
    if (out.size() > limit) throw failure("read " + path + ": larger than " + std::to_string(limit) + " bytes");
  }
  return out;
}

bool readFileIfPresent(const std::string& path, std::string& out, uint64_t limit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return false;
  out = readFile(path, limit);
  return true;
}

void refuseLinks(const std::string& root, const std::string& path) {
  if (path.compare(0, root.size(), root) != 0) throw failure(path + " is not inside " + root);
  // Each element below root in turn, from the outermost; lstat does not
  // follow the element itself.
  for (size_t at = root.size(); at < path.size();) {
    while (at < path.size() && path[at] == '/') ++at;
    if (at >= path.size()) break;
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string prefix = path.substr(0, end);
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0) return;  // nothing there yet
    if (S_ISLNK(st.st_mode))
      throw failure(prefix + " is a symbolic link; the launcher does not write or read client files through links "
                             "(replace it with the real folder or file)");
    at = end;
  }
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> folderNames(int dir, const std::string& path) {
  // A descriptor of its own: closedir closes the one it reads through.
  int fd = dir < 0 ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                   : ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("open", path, errno);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    fail("open", path, e);
  }
  std::vector<std::string> out;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  int err = errno;
  ::closedir(d);
  if (err) fail("read", path, err);
  return out;
}

std::vector<std::string> listFolder(const std::string& path) { return folderNames(-1, path); }

void makeDirs(const std::string& path) {
  if (path.empty() || isDirectory(path)) return;
  std::string parent = dirName(path);
  if (!parent.empty() && parent != path) makeDirs(parent);
  if (::mkdir(path.c_str(), 0755) == 0) {
    // 0755 whatever the umask: a patch server tree is read by the web
    // server's user.
    if (::chmod(path.c_str(), 0755) != 0) fail("chmod", path, errno);
  } else if (errno != EEXIST) {
    fail("mkdir", path, errno);
  }
  if (!isDirectory(path)) fail("mkdir", path, ENOTDIR);
}

void renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail("rename", from + " " + to, errno);
}

void removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) fail("remove", path, errno);
}

void removeQuietly(const std::string& path) noexcept { ::unlink(path.c_str()); }

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) fail("getwd", path, errno);
  return path.empty() ? std::string(buf) : join(buf, path);
}

std::string exePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, size_t(n));
}

std::string cacheDir() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && x[0] == '/') return x;
  if (const char* h = std::getenv("HOME"); h && h[0]) return join(h, ".cache");
  return "";
}

struct tempFile::handle {
  int fd = -1;
  uint64_t queued = 0;  // bytes already handed to the disk's writeback
  // The folder the names below are relative to: AT_FDCWD for a plain path,
  // or a descriptor of a tree's folder (tree_dir.h), owned here.
  int dir = AT_FDCWD;
  std::string tempName, targetName;
  ~handle() {
    if (dir >= 0) ::close(dir);
  }
};

namespace {
// Large files start their writeback while they are still being written, so
// that the fsync before the rename has little left to wait for.
constexpr uint64_t writebackStep = 8 << 20;
// A staging archive fills over a whole download, often with less than
// writebackStep in all: a finer step leaves at most this much for the fsync
// at the commit, which otherwise waits for a small update's whole archive.
constexpr uint64_t stagingWritebackStep = 1 << 20;
}  // namespace

namespace {
void openTemp(int dir, const std::string& name, const std::string& target, fileMode mode, int& out) {
  // O_EXCL: whatever stands under the name, a link included, is never opened.
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modeOf(mode));
  if (fd < 0) fail("write", target, errno);
  // The mode exactly, whatever the umask.
  if (::fchmod(fd, modeOf(mode)) != 0) {
    int e = errno;
    ::close(fd);
    ::unlinkat(dir, name.c_str(), 0);
    fail("chmod", target, e);
  }
  out = fd;
}
}  // namespace

tempFile::tempFile(const std::string& target, fileMode mode) : h_(new handle), target_(target) {
  path_ = tempFileName(target, static_cast<unsigned long>(::getpid()));
  h_->tempName = path_;
  h_->targetName = target;
  openTemp(AT_FDCWD, h_->tempName, target_, mode, h_->fd);
}

tempFile::tempFile(const treeFolder& folder, const std::string& name, fileMode mode)
    : h_(new handle), target_(folder.path(name)) {
  h_->dir = ::fcntl(int(folder.nativeHandle()), F_DUPFD_CLOEXEC, 0);
  if (h_->dir < 0) fail("write", target_, errno);
  path_ = tempFileName(target_, static_cast<unsigned long>(::getpid()));
  h_->tempName = baseName(path_);
  h_->targetName = name;
  openTemp(h_->dir, h_->tempName, target_, mode, h_->fd);
}

tempFile::~tempFile() {
  if (h_->fd >= 0) ::close(h_->fd);
  if (!committed_) ::unlinkat(h_->dir, h_->tempName.c_str(), 0);
}

void tempFile::write(std::string_view data) {
  writeAll(h_->fd, data, target_);
  size_ += data.size();
  if (size_ - h_->queued >= writebackStep) {
    // Only a hint: errors surface at the fsync in commit().
    ::sync_file_range(h_->fd, off_t(h_->queued), off_t(size_ - h_->queued), SYNC_FILE_RANGE_WRITE);
    h_->queued = size_;
  }
}

void tempFile::truncate(uint64_t size) {
  if (::ftruncate(h_->fd, off_t(size)) != 0) fail("write", target_, errno);
  if (::lseek(h_->fd, off_t(size), SEEK_SET) < 0) fail("write", target_, errno);
  size_ = size;
  if (h_->queued > size) h_->queued = size;
}

void tempFile::sync() {
  if (h_->fd < 0) return;
  if (::fsync(h_->fd) != 0) fail("write", target_, errno);
  int f = h_->fd;
  h_->fd = -1;
  if (::close(f) != 0) fail("write", target_, errno);
}

void tempFile::commit(folderSync folder) {
  sync();
  // A rename needs only the folder's permission; a read-only file is kept,
  // as a direct write would keep it, also for root.
  struct stat st {};
  const char* target = h_->targetName.c_str();
  if (::fstatat(h_->dir, target, &st, 0) == 0 && S_ISREG(st.st_mode) &&
      (::faccessat(h_->dir, target, W_OK, 0) != 0 || (st.st_mode & 0222) == 0))
    fail("write", target_, EACCES);
  if (::renameat(h_->dir, h_->tempName.c_str(), h_->dir, target) != 0) fail("write", target_, errno);
  committed_ = true;
  if (folder != folderSync::now) return;
  if (h_->dir == AT_FDCWD) {
    syncFolderOf(target_);
  } else if (::fsync(h_->dir) != 0 && errno != EINVAL) {
    fail("sync", dirName(target_), errno);
  }
}

struct stagingFile::handle {
  int fd = -1;
  // Bytes written since the file's writeback was last started. A large
  // update's archive would otherwise sit in memory until the fsync before
  // its rename, which then waits for all of it at once.
  std::atomic<uint64_t> unqueued{0};
};

stagingFile::stagingFile(const std::string& path) : h_(new handle), path_(path) {
  // The file lives on across runs: whatever stands under its name by then
  // is tested on the opened file itself, never followed to elsewhere.
  fd f;
  f.v = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (f.v < 0 && errno == ELOOP)
    throw failure(path + " is a symbolic link; the launcher does not write or read client files through links "
                         "(remove it)");
  if (f.v < 0) fail("open", path, errno);
  struct stat st {};
  if (::fstat(f.v, &st) != 0) fail("stat", path, errno);
  if (!S_ISREG(st.st_mode)) throw failure("open " + path + ": not a regular file");
  if (st.st_nlink != 1)
    throw failure(path + " has other names (hard links) that may lie outside the game folder; the launcher does "
                         "not write client files through links (remove it)");
  opened_ = uint64_t(st.st_size);
  h_->fd = f.v;
  f.v = -1;
}

stagingFile::~stagingFile() {
  if (h_->fd >= 0) ::close(h_->fd);
}

void stagingFile::writeAt(uint64_t offset, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(h_->fd, data.data(), data.size(), off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", path_, errno);
    }
    data.remove_prefix(size_t(n));
    offset += uint64_t(n);
    uint64_t pending = h_->unqueued.fetch_add(uint64_t(n)) + uint64_t(n);
    // One writer of many starts it; a hint only: errors surface at the fsync.
    if (pending >= stagingWritebackStep && h_->unqueued.compare_exchange_strong(pending, 0))
      ::sync_file_range(h_->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
}

namespace {
// Up to `n` bytes from `offset`; fewer only at the end of the file.
std::string readAtOffset(int fd, const std::string& path, uint64_t offset, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out.data() + got, n - got, off_t(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      fail("read", path, errno);
    }
    if (r == 0) break;
    got += size_t(r);
  }
  out.resize(got);
  return out;
}

}  // namespace

std::string stagingFile::readAt(uint64_t offset, size_t n) {
  return readAtOffset(h_->fd, path_, offset, n);
}

void stagingFile::resize(uint64_t size) {
  if (::ftruncate(h_->fd, off_t(size)) != 0) fail("truncate", path_, errno);
}

void stagingFile::sync() {
  if (h_->fd < 0) return;
  if (::fsync(h_->fd) != 0) fail("sync", path_, errno);
  int f = h_->fd;
  h_->fd = -1;
  if (::close(f) != 0) fail("close", path_, errno);
}

void stagingFile::commitTo(const std::string& target, folderSync folder) {
  sync();
  renameFile(path_, target);
  if (folder == folderSync::now) syncFolderOf(target);
}

uint64_t freeSpace(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) fail("stat", path, errno);
  return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

struct inputFile::handle {
  int fd = -1;
};

inputFile::inputFile(const std::string& path) : h_(new handle), path_(path) {
  fd f;
  struct stat st {};
  openRegular(f, path, st);
  h_->fd = f.v;
  f.v = -1;
  size_ = uint64_t(st.st_size);
}

inputFile::~inputFile() {
  if (h_->fd >= 0) ::close(h_->fd);
}

std::string inputFile::readAt(uint64_t offset, size_t n) {
  return readAtOffset(h_->fd, path_, offset, n);
}

void createSecretFile(const std::string& path, std::string_view data) {
  fd f;
  f.v = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (f.v < 0) fail("create", path, errno);
  try {
    writeAll(f.v, data, path);
    if (::fsync(f.v) != 0) fail("sync", path, errno);
    int v = f.v;
    f.v = -1;
    if (::close(v) != 0) fail("close", path, errno);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  syncFolderOf(path);
}

}  // namespace yd
