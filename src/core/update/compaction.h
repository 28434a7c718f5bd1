#pragma once
// Keeps the archives the launcher wrote from filling up with entries no
// build uses any more: one whose entries in use take less than half of it is
// compacted. Those entries are copied into the update's new archive, checked
// against their keys on the way, and the new index versions point at the
// copies; the old archive, then named by nothing, goes with the other unused
// files after the client has switched to the new state.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/update/blob_fetch.h"
#include "core/update/held_storage.h"

namespace yd {

// The archives the launcher wrote that are to be compacted.
std::set<uint32_t> archivesToCompact(const std::string& data, const heldStorage& held);

// The blobs of the build (by their place in the manifest) whose entries move
// out of `compacted`, one per entry.
std::vector<size_t> movedBlobs(const heldStorage& held, const std::set<uint32_t>& compacted);

// Copies the entry of `from` (in Data/data `data`) to the place of `to`: the
// blob checked as it goes, the header last, as a fetched entry is written.
// Throws a failure when the stored entry no longer checks out.
void copyEntry(const std::string& data, const heldBlob& from, blobJob& to);

}  // namespace yd
