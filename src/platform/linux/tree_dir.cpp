// A tree's folders as file descriptors: each opened from the one above it
// with O_NOFOLLOW, and every change made relative to one of them.
#include "platform/tree_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/paths.h"
#include "platform/linux/folder_names.h"

namespace yd {

// Owns one folder descriptor and closes it when the last treeFolder sharing the node goes. A copy
// would close the same number twice, so copying is deleted.
struct treeFolder::node {
  int fd = -1;
  explicit node(int f) : fd(f) {}
  ~node() { ::close(fd); }
  node(const node&) = delete;
  node& operator=(const node&) = delete;
};

namespace {

[[noreturn]] void fail(const char* op, const std::string& path, int err) {
  throw failure(std::string(op) + " " + path + ": " + std::strerror(err));
}

// O_NOFOLLOW guards only the last element of a path, which is why open() goes down one name at a
// time.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Needed beside ELOOP: with O_DIRECTORY and O_NOFOLLOW together, Linux may report a link as
// ENOTDIR. The call can overwrite errno, so callers save it first.
bool isLink(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

failure treeFolder::linkFound(const std::string& name) const {
  std::string where = relative(name).empty() ? root_ : relative(name);
  std::string inside = relative(name).empty() ? "" : " inside " + root_;
  return failure(where + " is a symbolic link: " + tool_ + " acts only on real folders and files" + inside);
}

treeFolder treeFolder::openRoot(const std::string& root, const std::string& tool) {
  makeDirs(root);
  // Has no node yet; it exists this early so that linkFound can word the failure.
  treeFolder t(nullptr, root, "", tool);
  int fd = ::open(root.c_str(), folderFlags);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP || isLink(AT_FDCWD, root.c_str())) throw t.linkFound("");
    fail("open", root, e);
  }
  t.node_ = std::make_shared<const node>(fd);
  return t;
}

// Walks down from this folder, `at` holding the descriptor reached so far and `rel` its place in
// the tree. Gives nullopt only for a missing folder when `create` is false; folders made before a
// later failure stay.
std::optional<treeFolder> treeFolder::open(const std::string& relative, bool create) const {
  std::shared_ptr<const node> at = node_;
  std::string rel = relative_;
  for (const std::string& name : treeNames(relative)) {
    treeFolder here(at, root_, rel, tool_);
    // O_NOFOLLOW does not stop "..", which is no link but would climb out of the tree.
    if (name == "..") throw failure(here.path(name) + ": a tree's folders are named downwards only");
    bool made = false;
    int fd = ::openat(at->fd, name.c_str(), folderFlags);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(at->fd, name.c_str(), 0755) == 0)
        made = true;
      else if (errno != EEXIST)
        fail("mkdir", here.path(name), errno);
      fd = ::openat(at->fd, name.c_str(), folderFlags);
    }
    if (fd < 0) {
      int e = errno;
      if (e == ENOENT && !create) return std::nullopt;
      if (e == ELOOP || isLink(at->fd, name.c_str())) throw here.linkFound(name);
      fail("open", here.path(name), e);
    }
    // 0755 whatever the umask: the web server's user reads the tree.
    if (made && ::fchmod(fd, 0755) != 0) {
      // No node owns fd yet, so it is closed by hand, after errno is saved from what close may do
      // to it.
      int e = errno;
      ::close(fd);
      fail("chmod", here.path(name), e);
    }
    at = std::make_shared<const node>(fd);
    rel = here.relative(name);
  }
  return treeFolder(at, root_, rel, tool_);
}

// Describes the entry itself, so a link is reported as a link even when its target is gone.
entryKind treeFolder::kind(const std::string& name) const {
  struct stat st {};
  if (::fstatat(node_->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return entryKind::missing;
    fail("stat", path(name), errno);
  }
  if (S_ISLNK(st.st_mode)) return entryKind::link;
  if (S_ISDIR(st.st_mode)) return entryKind::folder;
  if (S_ISREG(st.st_mode)) return entryKind::file;
  return entryKind::other;
}

std::vector<std::string> treeFolder::list() const { return folderNames(node_->fd, path()); }

uint64_t treeFolder::fileSize(const std::string& name) const {
  struct stat st {};
  if (::fstatat(node_->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail("stat", path(name), errno);
  if (S_ISLNK(st.st_mode)) throw linkFound(name);
  if (!S_ISREG(st.st_mode)) throw failure("read " + path(name) + ": not a regular file");
  return uint64_t(st.st_size);
}

// Returns false, with `out` untouched, only when the file is missing. O_NONBLOCK keeps the open
// from hanging on a FIFO before its type is checked.
bool treeFolder::read(const std::string& name, std::string& out, uint64_t limit) const {
  int fd = ::openat(node_->fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) return false;
    if (e == ELOOP) throw linkFound(name);
    fail("open", path(name), e);
  }
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } c{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("stat", path(name), errno);
  if (S_ISDIR(st.st_mode)) fail("read", path(name), EISDIR);
  if (!S_ISREG(st.st_mode)) throw failure("read " + path(name) + ": not a regular file");
  auto tooLarge = [&] { return failure("read " + path(name) + ": larger than " + std::to_string(limit) + " bytes"); };
  if (uint64_t(st.st_size) > limit) throw tooLarge();
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", path(name), errno);
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
    // Checked again because the file may grow after fstat: with a limit of 10, 10 bytes pass and
    // an 11th raises the failure.
    if (out.size() > limit) throw tooLarge();
  }
  return true;
}

// Without AT_REMOVEDIR a folder is refused, and a link is removed itself, not its target. A
// missing name is a failure too.
void treeFolder::remove(const std::string& name) const {
  if (::unlinkat(node_->fd, name.c_str(), 0) != 0) fail("remove", path(name), errno);
}

// Lent, not given: the descriptor closes with the last treeFolder sharing the node.
intptr_t treeFolder::nativeHandle() const { return node_->fd; }

}  // namespace yd
