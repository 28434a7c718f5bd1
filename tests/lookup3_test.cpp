#include "core/storage/lookup3.h"

#include <gtest/gtest.h>

#include <string>

namespace yd {
namespace {

std::string counting(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char(i);
  return s;
}

struct known {
  std::string data;
  uint32_t pc, pb, first, second;
};

TEST(Lookup3, MatchesThePublishedValues) {
  // Empty input skips the final step; 12 bytes skip the mixing loop; 13 bytes
  // take one mixing step and a final step over a one-byte tail.
  const known cases[] = {
      {"", 0, 0, 0xDEADBEEF, 0xDEADBEEF},
      {"", 0, 0xDEADBEEF, 0xBD5B7DDE, 0xDEADBEEF},
      {"abc", 0, 0, 0x0E397631, 0x3C03BE9E},
      {"abc", 0x3D6BE971, 0, 0x1F6CB5CF, 0xEBC24C84},
      {counting(12), 0, 0, 0x5E4AA593, 0x0CB6E7E9},
      {counting(13), 0, 0, 0xBC9D6816, 0x6BFF0F35},
  };
  for (const known& k : cases) {
    auto [c, b] = hashlittle2(k.data, k.pc, k.pb);
    EXPECT_EQ(c, k.first) << "length " << k.data.size() << " pc " << k.pc << " pb " << k.pb;
    EXPECT_EQ(b, k.second) << "length " << k.data.size() << " pc " << k.pc << " pb " << k.pb;
  }
}

TEST(Lookup3, IgnoresTheAlignmentOfItsInput) {
  // The same bytes at every offset within a word must hash alike.
  std::string data = counting(41);
  auto expected = hashlittle2(data, 7, 9);
  for (size_t shift = 1; shift < 8; ++shift) {
    std::string buffer = std::string(shift, '\xff') + data;
    EXPECT_EQ(hashlittle2(std::string_view(buffer).substr(shift), 7, 9), expected) << "shift " << shift;
  }
}

TEST(Lookup3, RotatesLeftWithinThirtyTwoBits) {
  EXPECT_EQ(rot(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(rot(0x12345678u, 16), 0x56781234u);
  EXPECT_EQ(rot(0x00000001u, 31), 0x80000000u);
}

}  // namespace
}  // namespace yd
