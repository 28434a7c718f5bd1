#pragma once
// The operator's tools (publish, refresh, prune, keys) run as root over a
// patch server tree that others may write into too: a sync job, a second
// admin, a web application on the same host. So they reach every folder of
// the tree by handle, each opened from the one above it, and never by a path
// string that a folder swapped for a link could send elsewhere on the
// machine. A link (on Windows a symbolic link or junction) at or below the
// root is refused with a failure naming it; the path up to the root is the
// operator's own choice and may go through links.
//
// On Linux a handle is a file descriptor: every change is made relative to
// it (openat, renameat, unlinkat, fchmod), so a swap after the open changes
// nothing. On Windows each folder is held open from the root down, without
// letting anyone delete or rename it, for as long as the handle lives; a
// change is then made by path inside the folders held.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/failure.h"
#include "platform/files.h"

namespace yd {

enum class entryKind { missing, file, folder, link, other };

// The names of a '/'-separated path inside a tree, in order, without empty
// ones and ".".
std::vector<std::string> treeNames(const std::string& relative);

class treeFolder {
public:
  // Opens the root of a tree, creating it and its parents when missing.
  // `tool` names the command in failures ("publish").
  static treeFolder openRoot(const std::string& root, const std::string& tool);
  ~treeFolder();
  treeFolder(treeFolder&&) noexcept;
  treeFolder& operator=(treeFolder&&) noexcept;

  // The folder `relative` ('/'-separated) below this one, or nothing when an
  // element of it does not exist. A link or a file on the way raises.
  std::optional<treeFolder> find(const std::string& relative) const;
  // The same, creating what is missing (0755 where modes exist).
  treeFolder make(const std::string& relative) const;

  // What the entry `name` of this folder is itself, a link not followed.
  entryKind kind(const std::string& name) const;
  // The entries, without "." and "..".
  std::vector<std::string> list() const;
  // The size of the file `name`; a link raises.
  uint64_t fileSize(const std::string& name) const;
  // Reads the file `name` whole; false when it does not exist. A link raises.
  bool read(const std::string& name, std::string& out, uint64_t limit = UINT64_MAX) const;
  // Replaces the file `name` whole (writeFile's way); a link in its place raises.
  void write(const std::string& name, std::string_view data, fileMode mode = fileMode::data) const;
  // Removes the entry `name` (a file, or a link itself, never what it leads to).
  void remove(const std::string& name) const;

  // The full path of this folder, or of its entry `name`, for messages and
  // for reading.
  std::string path(const std::string& name = "") const;
  // The same inside the tree, '/'-separated ("" for the root).
  std::string relative(const std::string& name = "") const;
  // The failure for a link found at the entry `name` of this folder.
  failure linkFound(const std::string& name) const;

  // The platform's handle, for the platform's own files.
  intptr_t nativeHandle() const;

private:
  struct node;
  treeFolder(std::shared_ptr<const node> n, std::string root, std::string relative, std::string tool);
  std::optional<treeFolder> open(const std::string& relative, bool create) const;
  std::shared_ptr<const node> node_;
  std::string root_, relative_, tool_;
};

}  // namespace yd
