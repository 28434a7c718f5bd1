#include "core/base/md5.h"

#include <algorithm>
#include <cstring>

#include "core/base/bytes.h"
#include "core/base/hex.h"
#include "core/storage/lookup3.h"

namespace yd {
namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321.
constexpr int shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

md5::md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

namespace {
// One step of a round, unrolled by the compiler from constant arguments:
// a = b + rot(a + f(b, c, d) + m[g] + sine, shift).
template <int Round>
inline uint32_t mix(uint32_t b, uint32_t c, uint32_t d) {
  if constexpr (Round == 0) return d ^ (b & (c ^ d));
  else if constexpr (Round == 1) return c ^ (d & (b ^ c));
  else if constexpr (Round == 2) return b ^ c ^ d;
  else return c ^ (b | ~d);
}

template <int I>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t* m) {
  constexpr int round = I / 16;
  constexpr int g = round == 0 ? I : round == 1 ? (5 * I + 1) % 16 : round == 2 ? (3 * I + 5) % 16 : (7 * I) % 16;
  a = b + rot(a + mix<round>(b, c, d) + sines[I] + m[g], shifts[I]);
}

// Steps I..63, four at a time with the registers' roles rotating as in the
// reference: (a, b, c, d), (d, a, b, c), (c, d, a, b), (b, c, d, a).
template <int I>
inline void steps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* m) {
  if constexpr (I < 64) {
    step<I>(a, b, c, d, m);
    step<I + 1>(d, a, b, c, m);
    step<I + 2>(c, d, a, b, m);
    step<I + 3>(b, c, d, a, m);
    steps<I + 4>(a, b, c, d, m);
  }
}
}  // namespace

void md5::block(const unsigned char* p) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = loadLE32(p + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  steps<0>(a, b, c, d, m);
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void md5::update(std::string_view data) {
  size_t used = size_t(length_ % 64);
  length_ += data.size();
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t left = data.size();
  if (used > 0) {
    size_t take = std::min(left, 64 - used);
    std::memcpy(buffer_ + used, p, take);
    p += take;
    left -= take;
    if (used + take < 64) return;
    block(buffer_);
  }
  // Whole blocks straight from the input: no copy for the bulk of a blob.
  for (; left >= 64; p += 64, left -= 64) block(p);
  if (left > 0) std::memcpy(buffer_, p, left);
}

std::string md5::digest() const {
  md5 end = *this;
  // Padding: one 0x80 byte, zeros up to 56 mod 64, then the bit length.
  uint64_t bits = length_ * 8;
  size_t used = size_t(length_ % 64);
  std::string pad(used < 56 ? 56 - used : 120 - used, '\0');
  pad[0] = '\x80';
  end.update(pad);
  std::string length(8, '\0');
  storeLE32(length, 0, uint32_t(bits & 0xffffffffu));
  storeLE32(length, 4, uint32_t(bits >> 32));
  end.update(length);
  std::string out(16, '\0');
  for (int i = 0; i < 4; ++i) storeLE32(out, size_t(4 * i), end.state_[size_t(i)]);
  return out;
}

std::string md5sum(std::string_view data) {
  md5 h;
  h.update(data);
  return toHex(h.digest());
}

}  // namespace yd
