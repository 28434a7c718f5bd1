#pragma once
// Keeps the archives the launcher wrote from filling up with entries no
// build uses any more: their dead bytes together stay within a small share of
// the client's live data. Over that budget, the archives with the most dead
// bytes are compacted: their entries in use are copied into an archive of
// their own (long-lived entries, kept apart from the new build's blobs, which
// are the likeliest to die next), checked against their keys on the way, and
// the new index versions point at the copies; the old archive, then named by
// nothing, goes with the other unused files after the client has switched to
// the new state.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/fetch/blob_job.h"
#include "core/update/held_storage.h"

namespace yd {

// Dead bytes in the archives the launcher wrote may take up to 1/25 (4 %) of
// the client's live data: less would move long-lived entries over and over
// when a build's changes spread over many archives, more would let Data/data
// grow well beyond what the client needs.
inline constexpr uint64_t wasteShareDivisor = 25;

// The archives the launcher wrote that are to be compacted.
std::set<uint32_t> archivesToCompact(const std::string& data, const heldStorage& held);

// Of the archives with `dead` bytes each, those to compact so that the dead
// bytes of the others stay within `budget`: the most dead first (of equal
// ones the lower number), so that as few entries as possible move.
std::set<uint32_t> overBudget(const std::map<uint32_t, uint64_t>& dead, uint64_t budget);

// The blobs of the build (by their place in the manifest) whose entries move
// out of `compacted`, one per entry.
std::vector<size_t> movedBlobs(const heldStorage& held, const std::set<uint32_t>& compacted);

// Copies the entry of `from` (in Data/data `data`) to the place of `to`: the
// blob checked as it goes, the header last, as a fetched entry is written.
// Throws a failure when the stored entry no longer checks out.
void copyEntry(const std::string& data, const heldBlob& from, blobJob& to);

}  // namespace yd
