#include "platform/shared_tree.h"

namespace yd {
namespace {

void refuseLinksIn(const treeFolder& folder) {
  for (const std::string& name : folder.list()) {
    entryKind k = folder.kind(name);
    if (k == entryKind::link) throw folder.linkFound(name);
    if (k == entryKind::folder)
      if (auto sub = folder.find(name)) refuseLinksIn(*sub);
  }
}

}  // namespace

// Files on Windows carry no Unix modes; the web server's access is the
// folder's ACL, which publish leaves as the operator set it. A link in the
// tree is refused all the same, as where modes exist.
uint64_t shareTree(const treeFolder& root) {
  refuseLinksIn(root);
  return 0;
}

}  // namespace yd
