#pragma once
// Proving a stored blob in place: its bytes read back in pieces and checked
// against its key (and SHA-256, when known) as they come. Every reader of a
// stored entry goes through here: the check of what the client holds, the
// copy of an entry into a new archive, and a staging file's blob left by an
// interrupted run.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/storage/blte_stream.h"

namespace yd {

class stagingFile;

// Reads blob bytes [at, at + n); fewer (or none) only at the end of what is
// stored.
using storedReader = std::function<std::string(uint64_t at, size_t n)>;

// Feeds the `size` bytes that `read` gives to a verifier for `ekey` and
// `sha256`, stopping at the first piece that is short or fails; `copy` sees
// each piece that checked out, with its place in the blob. A failure from
// `read` passes on. The verifier is returned as it stands: complete, or
// wherever the stored bytes stopped proving.
blteVerifier checkStored(const storedReader& read, std::string_view ekey, uint64_t size, std::string_view sha256,
                         const std::function<void(uint64_t at, std::string_view piece)>& copy = {});

// The entry at `entryAt` of `f` holds a whole, proven blob: its header goes in
// last, so that an entry with its header in place is complete for any later
// run.
void finishEntry(stagingFile& f, uint64_t entryAt, std::string_view header);

}  // namespace yd
