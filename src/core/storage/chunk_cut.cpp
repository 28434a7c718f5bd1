#include "core/storage/chunk_cut.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace yd {
namespace {

// A fixed table of 256 random 64-bit words: the cuts of every published blob
// depend on it, so it must never change.
constexpr std::array<uint64_t, 256> gearTable() {
  std::array<uint64_t, 256> t{};
  uint64_t s = 0x59617272'6F776475;  // splitmix64 from a fixed seed
  for (auto& v : t) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    v = z ^ (z >> 31);
  }
  return t;
}
constexpr std::array<uint64_t, 256> gear = gearTable();

// The hash's top bits mix the last 64 bytes. Before the average size a cut
// needs more of them zero than after it, which keeps the sizes close to the
// average (normalised chunking).
constexpr uint64_t topBits(int n) { return ~uint64_t(0) << (64 - n); }
constexpr uint64_t maskBefore = topBits(16);  // average 16 KiB: 14 bits, two more before it
constexpr uint64_t maskAfter = topBits(12);   // and two fewer after

}  // namespace

size_t nextChunkCut(std::string_view data) {
  size_t end = std::min(data.size(), chunkMaxSize);
  if (end <= chunkMinSize) return end;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  uint64_t h = 0;
  // The hash of the 64 bytes before the smallest cut, so that what is found
  // does not depend on how far back the scan began.
  size_t i = chunkMinSize - 64;
  for (; i < chunkMinSize; ++i) h = (h << 1) + gear[p[i]];
  size_t middle = std::min(end, chunkAverageSize);
  for (; i < middle; ++i) {
    h = (h << 1) + gear[p[i]];
    if ((h & maskBefore) == 0) return i + 1;
  }
  for (; i < end; ++i) {
    h = (h << 1) + gear[p[i]];
    if ((h & maskAfter) == 0) return i + 1;
  }
  return end;
}

}  // namespace yd
