#pragma once
// Removes from a patch server tree what none of its last builds uses: blob
// and build config files, and the history beyond those builds. The builds
// are the ones publish kept in launcher/history, and always the build the
// current manifest names, so a player updating to any of them finishes.
// Each test channel (channel_folder.h) keeps as many of its own builds, and
// its current one, by the same rule: its blobs are in the same tree.
#include <cstdint>
#include <string>
#include <vector>

namespace yd {

struct pruneOutcome {
  std::vector<int64_t> kept;  // serials of the builds kept, the highest first
  struct file {
    std::string path;  // relative to the tree, '/'-separated
    uint64_t size = 0;
  };
  std::vector<file> removed;  // or, on a dry run, what would be
  uint64_t freed = 0;         // bytes of the files removed
  // Set when nothing was removed for a reason the operator should know.
  std::string note;
};

// Keeps the `keep` builds of the highest serials (keep >= 1). With `dryRun`
// nothing is removed. Files whose names publish does not write are left.
pruneOutcome pruneTree(const std::string& out, int keep, bool dryRun);

}  // namespace yd
