#pragma once
// Where the blobs an update or a pre-load fetches go in Data/data: archive
// numbers the client does not use, each entry's place known from the sizes
// before the first byte arrives, and a staging file per archive until it is
// whole.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/md5.h"
#include "core/fetch/blob_job.h"
#include "core/server/manifest.h"
#include "core/server/tracker.h"
#include "core/update/held_storage.h"
#include "platform/files.h"

namespace yd {

// Index locations hold 10 bits of archive number and 30 bits of offset.
inline constexpr uint32_t archiveLimit = 1024;
inline constexpr uint64_t offsetLimit = uint64_t(1) << 30;

// A staging archive: its number, the bytes planned for it, and its file once
// opened.
struct staged {
  uint32_t number = 0;
  uint64_t size = 0;
  std::unique_ptr<stagingFile> file;
};

// The first number from `n` on under which nothing exists in Data/data and
// that no record in use names.
uint32_t freeArchive(const std::string& data, const heldStorage& held, uint32_t n);

// What an interrupted run of the same layout proved in the jobs' staging
// files stays (`have`), shown as held by `t`; an entry proven whole gets its
// header if the run was cut off before writing it.
void keepProvenInPlace(std::vector<blobJob>& jobs, tracker& t);

// Bytes as the free-space messages give them: "15.4 MB".
std::string megabytes(uint64_t n);

// Blob `bl` placed at the end of `arch`: its job, with the entry's header for
// that place, which also goes into `plan` (the layout's tag).
blobJob placeBlob(const Blob& bl, staged& arch, md5& plan);

}  // namespace yd
