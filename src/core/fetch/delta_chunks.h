#pragma once
// What a blob shares with an earlier blob the client holds (its base): the
// chunks of equal encoded size and MD5, which can be copied from the local
// archive instead of fetched. The rest is fetched in spans of adjacent
// chunks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/server/byte_ranges.h"
#include "core/storage/blte_table.h"

namespace yd {

class inputFile;

// An earlier blob in one of the client's archives, proven intact.
struct heldBase {
  std::string archive;  // the archive's path
  uint64_t at = 0;      // where the blob's bytes begin in it
  uint64_t size = 0;
  std::string ekey;  // 16 bytes
};

// Per chunk of `fresh`: where the same chunk begins in the base blob, or
// nothing when the base has none like it.
std::vector<std::optional<uint64_t>> chunksInBase(const blteTable& fresh, const blteTable& base);

// The chunks marked in `wanted` as spans of the blob, adjacent chunks joined.
std::vector<byteSpan> spansOf(const blteTable& t, const std::vector<bool>& wanted);

// The chunk table of a blob stored at `at` of `f`; nothing when it has none
// or it does not carry `ekey`.
std::optional<blteTable> storedTable(inputFile& f, uint64_t at, uint64_t size, const std::string& ekey);

// Whether `bytes` are the chunk `c` (its size and MD5).
bool isChunk(const blteTableChunk& c, const std::string& bytes);

}  // namespace yd
