// A tree's folders as handles held from the root down. Windows has no
// openat: a folder is opened by path, checked by its handle, and then held
// without delete sharing, so that nobody renames, removes or replaces it (or
// any folder above it, each held the same) while the handle lives. Changes
// made by path inside held folders therefore stay inside the tree.
#include "platform/tree_dir.h"

#include <windows.h>

#include "core/base/paths.h"
#include "platform/reparse_tag.h"
#include "platform/windows/wide.h"

namespace yd {

struct treeFolder::node {
  HANDLE h = INVALID_HANDLE_VALUE;
  std::shared_ptr<const node> parent;  // held as long as this one
  node(HANDLE v, std::shared_ptr<const node> p) : h(v), parent(std::move(p)) {}
  ~node() { CloseHandle(h); }
  node(const node&) = delete;
  node& operator=(const node&) = delete;
};

namespace {

[[noreturn]] void fail(const char* op, const std::string& path, DWORD err) {
  throw failure(std::string(op) + " " + path + ": " + systemMessage(err));
}

bool isMissing(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

enum class opened { folder, link, notFolder, missing };

bool findEntry(const std::string& path, WIN32_FIND_DATAW& fd);
entryKind kindOf(const WIN32_FIND_DATAW& fd);

// Opens the folder at `path` itself, never a link's target. Once it is open
// nobody can rename it away, so what its parent's listing then says of the
// name is said of the folder held: wine shows a link of the system beneath
// it as a reparse point in listings alone, not through the handle.
opened openFolder(const std::string& path, HANDLE& out) {
  out = CreateFileW(nativePath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (isMissing(e)) return opened::missing;
    fail("open", path, e);
  }
  DWORD attributes = 0, tag = 0;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (GetFileInformationByHandleEx(out, FileAttributeTagInfo, &info, sizeof info)) {
    attributes = info.FileAttributes;
    tag = info.ReparseTag;
  } else {
    BY_HANDLE_FILE_INFORMATION basic{};
    if (!GetFileInformationByHandle(out, &basic)) {
      DWORD e = GetLastError();
      CloseHandle(out);
      fail("open", path, e);
    }
    attributes = basic.dwFileAttributes;  // no tag: any reparse point counts as a link
  }
  WIN32_FIND_DATAW listed;
  opened o = opened::folder;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkReparseTag(tag))
    o = opened::link;
  else if (findEntry(path, listed) && kindOf(listed) == entryKind::link)
    o = opened::link;
  else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    o = opened::notFolder;
  if (o != opened::folder) {
    CloseHandle(out);
    out = INVALID_HANDLE_VALUE;
  }
  return o;
}

// The entry itself, as a folder listing shows it: a link's own attributes.
bool findEntry(const std::string& path, WIN32_FIND_DATAW& fd) {
  HANDLE h = FindFirstFileExW(nativePath(path).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (isMissing(e)) return false;
    fail("stat", path, e);
  }
  FindClose(h);
  return true;
}

entryKind kindOf(const WIN32_FIND_DATAW& fd) {
  if ((fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkReparseTag(uint32_t(fd.dwReserved0)))
    return entryKind::link;
  if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return entryKind::folder;
  if (fd.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return entryKind::other;
  return entryKind::file;
}

}  // namespace

failure treeFolder::linkFound(const std::string& name) const {
  std::string where = relative(name).empty() ? root_ : relative(name);
  std::string inside = relative(name).empty() ? "" : " inside " + root_;
  return failure(where + " is a link (a symbolic link or junction): " + tool_ +
                 " acts only on real folders and files" + inside);
}

treeFolder treeFolder::openRoot(const std::string& root, const std::string& tool) {
  makeDirs(root);
  treeFolder t(nullptr, root, "", tool);
  HANDLE h;
  switch (openFolder(root, h)) {
    case opened::link: throw t.linkFound("");
    case opened::notFolder: fail("open", root, ERROR_DIRECTORY);
    case opened::missing: fail("open", root, ERROR_PATH_NOT_FOUND);
    case opened::folder: break;
  }
  t.node_ = std::make_shared<const node>(h, nullptr);
  return t;
}

std::optional<treeFolder> treeFolder::open(const std::string& relative, bool create) const {
  std::shared_ptr<const node> at = node_;
  std::string rel = relative_;
  for (const std::string& name : treeNames(relative)) {
    treeFolder here(at, root_, rel, tool_);
    if (name == ".." || name.find_first_of("\\:") != std::string::npos)
      throw failure(here.path(name) + ": a tree's folders are named downwards only");
    HANDLE h;
    opened o = openFolder(here.path(name), h);
    if (o == opened::missing && create) {
      if (!CreateDirectoryW(nativePath(here.path(name)).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        fail("mkdir", here.path(name), GetLastError());
      o = openFolder(here.path(name), h);
    }
    if (o == opened::missing) {
      if (!create) return std::nullopt;
      fail("open", here.path(name), ERROR_PATH_NOT_FOUND);
    }
    if (o == opened::link) throw here.linkFound(name);
    if (o == opened::notFolder) fail("open", here.path(name), ERROR_DIRECTORY);
    at = std::make_shared<const node>(h, at);
    rel = here.relative(name);
  }
  return treeFolder(at, root_, rel, tool_);
}

entryKind treeFolder::kind(const std::string& name) const {
  WIN32_FIND_DATAW fd;
  if (!findEntry(path(name), fd)) return entryKind::missing;
  return kindOf(fd);
}

std::vector<std::string> treeFolder::list() const { return listFolder(path()); }

uint64_t treeFolder::fileSize(const std::string& name) const {
  WIN32_FIND_DATAW fd;
  if (!findEntry(path(name), fd)) fail("stat", path(name), ERROR_FILE_NOT_FOUND);
  entryKind k = kindOf(fd);
  if (k == entryKind::link) throw linkFound(name);
  if (k != entryKind::file) throw failure("read " + path(name) + ": not a regular file");
  return (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
}

bool treeFolder::read(const std::string& name, std::string& out, uint64_t limit) const {
  switch (kind(name)) {
    case entryKind::missing: return false;
    case entryKind::link: throw linkFound(name);
    default: break;
  }
  out = readFile(path(name), limit);
  return true;
}

void treeFolder::remove(const std::string& name) const {
  if (!DeleteFileW(nativePath(path(name)).c_str())) fail("remove", path(name), GetLastError());
}

intptr_t treeFolder::nativeHandle() const { return reinterpret_cast<intptr_t>(node_->h); }

}  // namespace yd
