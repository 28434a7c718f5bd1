#include "platform/shared_tree.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "core/base/failure.h"

namespace yd {
namespace {

// The mode an entry needs to be served: others read (and search) what its
// owner may.
mode_t sharedMode(const struct stat& st) {
  mode_t m = st.st_mode & 07777;
  if (S_ISDIR(st.st_mode)) return m | 0755;
  m |= 0044;
  if (m & S_IXUSR) m |= 0011;
  return m;
}

bool share(const std::filesystem::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) throw failure("stat " + p.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return false;
  mode_t want = sharedMode(st);
  if (want == (st.st_mode & 07777)) return false;
  if (::chmod(p.c_str(), want) != 0) throw failure("chmod " + p.string() + ": " + std::strerror(errno));
  return true;
}

}  // namespace

uint64_t shareTree(const std::string& root) {
  uint64_t changed = share(root) ? 1 : 0;
  std::error_code ec;
  // Folders are shared before they are entered, so that a folder made
  // unreadable by a umask can still be walked.
  std::filesystem::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) changed += share(it->path()) ? 1 : 0;
  if (ec) throw failure("read " + root + ": " + ec.message());
  return changed;
}

}  // namespace yd
