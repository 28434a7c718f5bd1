#pragma once
// Where the blobs we encode are cut into chunks: at content-defined places,
// found by a rolling hash over the plain bytes, so that an edit or an
// insertion moves only the cuts near it and the chunks further on come out
// byte-identical to those of the blob before the edit. A client holding the
// earlier blob then fetches just the chunks around each edit.
//
// Every chunk costs a 24-byte table entry that such a client fetches; chunks
// around 16 KiB balance that against the bytes fetched around each edit.
#include <cstddef>
#include <string_view>

namespace yd {

inline constexpr size_t chunkMinSize = 4 * 1024;
inline constexpr size_t chunkAverageSize = 16 * 1024;
inline constexpr size_t chunkMaxSize = 64 * 1024;

// The length of the chunk that begins at the start of `data`, which holds at
// least chunkMaxSize bytes or else all that is left of the input. Depends on
// those bytes alone, never on where the input began.
size_t nextChunkCut(std::string_view data);

}  // namespace yd
