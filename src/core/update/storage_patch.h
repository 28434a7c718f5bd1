#pragma once
// Brings the client's local storage to the server's build: one new data
// archive holding every blob of the manifest that the storage does not
// already hold intact, new versions of the index files of the buckets those
// blobs fall into, then shmem and .build.info. The archive is assembled as
// "data.NNN.<plan>.download" and keeps what a failed or killed run verified,
// so that the next run of the same build continues it.
//
// shmem (Data/data/shmem), little-endian 32-bit words:
//   0     4   must be 4
//   4     268 carried over unchanged
//   272   64  the index version in use for buckets 0..15
//   336   ... carried over unchanged
#include <cstdint>
#include <string>

#include "core/server/manifest.h"
#include "core/server/tracker.h"
#include "core/storage/build_info.h"

namespace yd {

inline constexpr size_t shmemVersion = 272;
inline constexpr size_t shmemMinSize = 336;

// "data.%03d": data.007, data.123, data.1000.
std::string archiveName(uint32_t number);

// What an update read and fetched, for a repair's closing line.
struct patchCounts {
  uint64_t checked = 0;       // blobs of the build looked for in the client's storage
  uint64_t fetched = 0;       // blobs that were missing or damaged there
  uint64_t fetchedBytes = 0;  // bytes downloaded for them
};

// REQUIRES: `man` passed validateManifest; t.total and t.start are set.
void update(const std::string& root, const buildInfo& info, const Manifest& man, tracker& t,
            patchCounts* counts = nullptr);

// Removes temporary files that a killed run left in `folder`.
void removeLeftovers(const std::string& folder) noexcept;

}  // namespace yd
