#pragma once
// A new version of an index file, written in one pass over the records it
// holds and the new ones, both in key order: the same bytes index::bytes()
// writes for the same records, without a second copy of the held ones, so
// that an update holds one bucket's records at a time whatever the client's
// size.
#include <functional>
#include <string>
#include <string_view>

#include "core/storage/index_file.h"

namespace yd {

// Whether a held record stays in the new version.
using keepRecord = std::function<bool(std::string_view key, std::string_view value)>;

// The file of `held` with `added` merged in and without the held records that
// `keep` refuses. `added` holds packed 18-byte entries (key, then value),
// ascending by key and one per key; each replaces the held record of its key.
// Throws a failure when the records would not fit the file.
std::string mergedIndex(const index& held, std::string_view added, const keepRecord& keep);

}  // namespace yd
