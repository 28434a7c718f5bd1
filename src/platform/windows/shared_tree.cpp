#include "platform/shared_tree.h"

namespace yd {

// Files on Windows carry no Unix modes; the web server's access is the
// folder's ACL, which publish leaves as the operator set it.
uint64_t shareTree(const std::string&) { return 0; }

}  // namespace yd
