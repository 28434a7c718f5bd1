/*
 * Names scratch files and removes those left behind; both build on scratchBase, so changing it
 * would strand files left under the old name.
 */
#include "core/base/paths.h"
#include "platform/files.h"
#include "platform/scratch_file.h"
#include "platform/tree_dir.h"

namespace yd {

namespace {
const char* const scratchBase = "scratch";
}  // namespace

std::string scratchName(const treeFolder& folder, unsigned long process) {
  return baseName(tempFileName(folder.path(scratchBase), process));
}

void removeScratchLeftovers(const treeFolder& folder) {
  const std::string prefix = std::string(scratchBase) + ".";
  // A folder or link stays even if its name matches.
  for (const std::string& name : folder.list())
    if (name.rfind(prefix, 0) == 0 && isTempFileName(name) && folder.kind(name) == entryKind::file) folder.remove(name);
}

}  // namespace yd
