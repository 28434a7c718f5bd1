#pragma once
// A patch server tree is served by a web server that runs as another user:
// every folder and file in it must be readable by everyone.
#include <cstdint>

#include "platform/tree_dir.h"

namespace yd {

// Where modes exist, adds read access for everyone to the tree's root and
// to every folder and file under it, search access to folders, and execute
// access where the owner has it; no permission is taken away. Every entry is
// reached by handle from the root and changed through that handle, so no
// mode outside the tree changes, whatever is swapped meanwhile. A link
// anywhere in the tree raises the failure that names it (the modes already
// opened up stay). Returns how many modes it changed (0 where the platform
// has none). A mode it cannot change raises a failure.
uint64_t shareTree(const treeFolder& root);

}  // namespace yd
