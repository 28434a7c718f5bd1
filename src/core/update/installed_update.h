#pragma once
// A run killed after the new archives and index versions took their names
// and before shmem switched leaves the whole update in place, named by
// nothing but the launcher's record of its files. The next run switches onto
// it rather than fetching it again, but only onto a set it proves complete
// for the build: anything less is treated as though it were not there.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/server/manifest.h"

namespace yd {

struct installedUpdate {
  std::array<uint32_t, 16> versions{};  // the index versions to switch to
  std::vector<std::string> indexFiles;  // the new versions among them, by name
  std::set<uint32_t> archives;          // every archive their records name
};

// The update of `man`'s build in place in `data` above the index `versions`
// in use: for each bucket, the next version when the record names it and it
// exists. Nothing unless one exists, each holds the records of the version
// it follows except those the build replaces or the update drops, adds
// records of the build's blobs alone, and every blob of the build is held
// intact under them (its entry whole, its header built for its place, its
// bytes proven against its key). Never raises for what it finds on disk.
std::optional<installedUpdate> findInstalled(const std::string& data, const std::array<uint32_t, 16>& versions,
                                             const Manifest& man);

}  // namespace yd
