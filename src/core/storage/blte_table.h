#pragma once
// The chunk table of a BLTE blob (blte.h) read from its header: where each
// chunk lies in the blob, its encoded size and its MD5. A client that holds
// an earlier blob finds the chunks the two share by size and MD5.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yd {

struct blteTableChunk {
  uint64_t at = 0;    // where it begins in the blob
  uint32_t size = 0;  // encoded size, encoding byte included
  std::string md5;    // 16 raw bytes over the encoded chunk
};

struct blteTable {
  uint32_t headerSize = 0;  // hs: the bytes the key covers; chunks begin here
  std::vector<blteTableChunk> chunks;
};

// The header size a blob's first 12 bytes declare; nothing when they are
// not the start of a blob with a chunk table whose size fits the chunk count
// at bytes 8 to 11, of at most blteMaxChunks chunks. So a table is never
// fetched or held before its size is known to be one a blob may have.
std::optional<uint32_t> blteHeaderSize(std::string_view first12);

// Reads the table of a blob of `blobSize` bytes from its whole header, which
// must carry `ekey` (16 bytes) and chunks that fill the blob exactly.
// Nothing when it does not.
std::optional<blteTable> readBlteTable(std::string_view header, std::string_view ekey, uint64_t blobSize);

}  // namespace yd
