#pragma once
// "BLTE", the encoded form in which the storage keeps every blob.
//
// Layout (integers big-endian):
//   0   4   "BLTE"
//   4   4   hs, the header size: the bytes the encoding key covers (0: all)
//   with hs > 0, the chunk table follows:
//   8   1   flags, 0x0F
//   9   3   chunk count n; hs = 12 + 24 n
//   12  24n per chunk: encoded size (4), plain size (4), MD5 of the encoded chunk (16)
//   hs      the chunks, back to back; each begins with its encoding byte:
//           'N' plain bytes, 'Z' a zlib stream, 'E' encrypted (opaque here)
//   with hs = 0 a single chunk follows at 8, without sizes or checksum.
// The encoding key of a blob is the MD5 of its first hs bytes (all when 0).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yd {

class inputFile;
class sha256;

// Plain bytes per chunk of blobs encoded in fixed chunks.
inline constexpr size_t blteChunkSize = 256 * 1024;

// The most chunks a blob may have. A table is held whole until the key over
// it proves it, so this bounds what checking one blob's download holds: a
// header of at most 12 + 24 * 2^18 bytes (6 MiB). 2^18 chunks carry the
// largest blob an archive entry records (4 GiB) cut at publish's 16 KiB
// average (chunk_cut.h).
inline constexpr uint32_t blteMaxChunks = uint32_t(1) << 18;

struct blteChunkInfo {
  uint32_t encodedSize = 0;  // encoding byte included
  uint32_t plainSize = 0;
  std::string md5;  // 16 raw bytes over the encoded chunk
};

// One chunk: 'Z' and a zlib stream when that is smaller than the bytes,
// 'N' and the bytes otherwise. Deterministic for a given zlib.
std::string encodeChunk(std::string_view plain);
blteChunkInfo chunkInfo(std::string_view encoded, size_t plainSize);

// The header (magic, size, flags, count, table) of a blob made of `chunks`.
std::string blteHeader(const std::vector<blteChunkInfo>& chunks);

// A whole blob from bytes held in memory: at least one chunk, so that even
// empty data has a table. Chunks of blteChunkSize, or cut where the content
// says (chunk_cut.h) as publish cuts them.
std::string encodeBlte(std::string_view data, bool byContent = false);

// The outcome of reading a blob through: its key as blteKey computes it, and
// the first thing found wrong, if any, with its position in the blob.
struct blteCheck {
  std::string key;      // 16 bytes; empty when the blob is not well formed enough to have one
  std::string problem;  // empty when the blob is well formed
  uint64_t at = 0;      // where the problem is, counted from the blob's start
  uint64_t plainSize = 0;
  bool opaque = false;  // a chunk is encrypted: its plain bytes are unknown here
};

// Reads the blob of `length` bytes at `offset` of `f` in pieces, so any size
// is checked in bounded memory: the header's layout, every chunk's size and
// MD5, and that each 'Z' chunk inflates to exactly its plain size. With
// `plain`, every chunk's plain bytes are fed to it in order (of a blob found
// wrong, only some of them).
blteCheck checkBlte(inputFile& f, uint64_t offset, uint64_t length, sha256* plain = nullptr);

}  // namespace yd
