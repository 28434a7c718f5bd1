#include "core/storage/lookup3.h"

#include <cstring>

#include "core/base/bytes.h"

namespace yd {
namespace {

// One row per line keeps the published round structure visible.
// clang-format off
void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c; a ^= rot(c, 4);  c += b;
  b -= a; b ^= rot(a, 6);  a += c;
  c -= b; c ^= rot(b, 8);  b += a;
  a -= c; a ^= rot(c, 16); c += b;
  b -= a; b ^= rot(a, 19); a += c;
  c -= b; c ^= rot(b, 4);  b += a;
}

void finalMix(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b; c -= rot(b, 14);
  a ^= c; a -= rot(c, 11);
  b ^= a; b -= rot(a, 25);
  c ^= b; c -= rot(b, 16);
  a ^= c; a -= rot(c, 4);
  b ^= a; b -= rot(a, 14);
  c ^= b; c -= rot(b, 24);
}
// clang-format on

}  // namespace

std::pair<uint32_t, uint32_t> hashlittle2(std::string_view data, uint32_t pc, uint32_t pb) {
  // Only the low 32 bits of the length enter the hash.
  uint32_t a = 0xDEADBEEFu + static_cast<uint32_t>(data.size()) + pc;
  uint32_t b = a;
  uint32_t c = a + pb;

  size_t at = 0;
  size_t left = data.size();
  // A last block of exactly 12 bytes skips this loop and goes through the
  // final step instead.
  while (left > 12) {
    a += loadLE32(data, at);
    b += loadLE32(data, at + 4);
    c += loadLE32(data, at + 8);
    mix(a, b, c);
    at += 12;
    left -= 12;
  }
  if (left == 0) return {c, b};

  // A zero-filled tail block equals the published function's masked reads.
  unsigned char tail[12] = {};
  std::memcpy(tail, data.data() + at, left);
  a += loadLE32(tail);
  b += loadLE32(tail + 4);
  c += loadLE32(tail + 8);
  finalMix(a, b, c);
  return {c, b};
}

}  // namespace yd
