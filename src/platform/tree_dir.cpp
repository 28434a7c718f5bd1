// What a tree's folders are on every platform: where they are and how they
// are named in messages. Opening and changing them is the platform's.
#include "platform/tree_dir.h"

#include "core/base/paths.h"
#include "platform/files.h"

namespace yd {

// Opening, creating and inspecting folders is left to the platform's code; what is shared here is
// built on the root, the '/'-separated place below it and the handle node that each folder
// carries.
treeFolder::treeFolder(std::shared_ptr<const node> n, std::string root, std::string relative, std::string tool)
    : node_(std::move(n)), root_(std::move(root)), relative_(std::move(relative)), tool_(std::move(tool)) {}
treeFolder::~treeFolder() = default;
treeFolder::treeFolder(treeFolder&&) noexcept = default;
treeFolder& treeFolder::operator=(treeFolder&&) noexcept = default;

std::optional<treeFolder> treeFolder::find(const std::string& relative) const { return open(relative, false); }

// The result is dereferenced unchecked, so with `create` true open() has to return a folder or
// throw, never nothing.
treeFolder treeFolder::make(const std::string& relative) const { return std::move(*open(relative, true)); }

std::string treeFolder::relative(const std::string& name) const {
  if (name.empty()) return relative_;
  // The root's own relative path is empty, so its entry "a" stays "a" without a leading slash;
  // entry "b" of folder "a" becomes "a/b".
  return relative_.empty() ? name : relative_ + "/" + name;
}

void treeFolder::write(const std::string& name, std::string_view data, fileMode mode) const {
  // Checked first, because the commit would otherwise put the new file in the link's place without
  // a failure.
  if (kind(name) == entryKind::link) throw linkFound(name);
  tempFile t(*this, name, mode);
  t.write(data);
  // Until this succeeds the target keeps its old content; an earlier throw leaves the temporary
  // file to the destructor.
  t.commit();
}

std::vector<std::string> treeNames(const std::string& relative) {
  std::vector<std::string> names;
  size_t from = 0;
  while (from < relative.size()) {
    size_t slash = relative.find('/', from);
    // The end counts as a last slash: "a//b" yields "a", an empty name that is dropped, then "b",
    // and `from` becomes 5, past the size of 4, which ends the loop.
    if (slash == std::string::npos) slash = relative.size();
    std::string name = relative.substr(from, slash - from);
    from = slash + 1;
    if (!name.empty() && name != ".") names.push_back(std::move(name));
  }
  return names;
}

std::string treeFolder::path(const std::string& name) const {
  std::string p = root_;
  // With an empty `name` at the root there are no elements, and the result is root_ unchanged.
  for (const std::string& element : treeNames(relative(name))) p = join(p, element);
  return p;
}

}  // namespace yd
