#pragma once
// The published lookup3 hash in its two-result form, as the client's storage
// format uses it for index files and archive entry headers.
#include <cstdint>
#include <string_view>
#include <utility>

namespace yd {

// x rotated left by k bits; REQUIRES: 0 < k < 32.
constexpr uint32_t rot(uint32_t x, int k) { return x << k | x >> (32 - k); }

// Returns (c, b): first the primary hash, then the secondary one. Words are
// read little-endian whatever the machine or the alignment of `data`, so every
// platform writes the same files. Allocates nothing.
std::pair<uint32_t, uint32_t> hashlittle2(std::string_view data, uint32_t pc, uint32_t pb);

}  // namespace yd
