#include "platform/shared_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/failure.h"
#include "platform/linux/folder_names.h"

namespace yd {
namespace {

[[noreturn]] void fail(const char* op, const std::string& path, int err) {
  throw failure(std::string(op) + " " + path + ": " + std::strerror(err));
}

// The mode an entry needs to be served: others read (and search) what its
// owner may.
mode_t sharedMode(const struct stat& st) {
  mode_t m = st.st_mode & 07777;
  if (S_ISDIR(st.st_mode)) return m | 0755;
  m |= 0044;
  if (m & S_IXUSR) m |= 0011;
  return m;
}

struct descriptor {
  int fd = -1;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The folder `fd` stands for, in its place in the tree, for messages and
// for the failure that names a link in it.
struct place {
  const treeFolder& root;
  std::string relative;  // '/'-separated, "" for the root
  std::string of(const std::string& name) const { return relative.empty() ? name : relative + "/" + name; }
  std::string path(const std::string& name) const { return root.path(of(name)); }
};

// Shares the entry `fd` was opened on, telling whether its mode changed.
bool shareOpened(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("stat", path, errno);
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return false;
  mode_t want = sharedMode(st);
  if (want == (st.st_mode & 07777)) return false;
  if (::fchmod(fd, want) != 0) fail("chmod", path, errno);
  return true;
}

std::vector<std::string> namesIn(int dir, const std::string& path) { return folderNames(dir, path); }

uint64_t shareEntries(int dir, const place& here) {
  uint64_t changed = 0;
  for (const std::string& name : namesIn(dir, here.root.path(here.relative))) {
    const std::string path = here.path(name);
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      fail("stat", path, errno);
    }
    if (S_ISLNK(st.st_mode)) throw here.root.linkFound(here.of(name));
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    // Opened without following a link, and changed through what was
    // opened: an entry swapped for a link meanwhile is refused, not followed.
    descriptor d;
    int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
    d.fd = ::openat(dir, name.c_str(), flags);
    if (d.fd < 0 && errno == EACCES) {
      // A folder or file its owner cannot read (a umask of an earlier tool):
      // fchmodat never follows a link in its last element with this flag,
      // and the folder is opened again once it can be.
      if (::fchmodat(dir, name.c_str(), sharedMode(st), AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == EOPNOTSUPP) throw here.root.linkFound(here.of(name));
        fail("chmod", path, errno);
      }
      ++changed;
      if (!S_ISDIR(st.st_mode)) continue;
      d.fd = ::openat(dir, name.c_str(), flags);
    }
    if (d.fd < 0) {
      if (errno == ELOOP) throw here.root.linkFound(here.of(name));
      if (errno == ENOENT || errno == ENOTDIR) {
        struct stat now {};
        if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(now.st_mode))
          throw here.root.linkFound(here.of(name));
        continue;  // gone, or no longer a folder: nothing outside the tree either way
      }
      fail("open", path, errno);
    }
    if (shareOpened(d.fd, path)) ++changed;
    struct stat opened {};
    if (::fstat(d.fd, &opened) != 0) fail("stat", path, errno);
    // Folders are shared before they are entered, so that a folder made
    // unreadable by a umask can still be walked.
    if (S_ISDIR(opened.st_mode)) changed += shareEntries(d.fd, {here.root, here.of(name)});
  }
  return changed;
}

}  // namespace

uint64_t shareTree(const treeFolder& root) {
  int fd = int(root.nativeHandle());
  uint64_t changed = shareOpened(fd, root.path()) ? 1 : 0;
  return changed + shareEntries(fd, {root, ""});
}

}  // namespace yd
