// Checking a blob while it streams: where a fault is found, and how far the
// bytes before it are proven.
#include "core/storage/blte_stream.h"

#include <gtest/gtest.h>

#include <random>

#include "core/storage/archive_entry.h"
#include "core/storage/blte.h"

namespace yd {
namespace {

// Incompressible bytes, so every chunk is stored plain and has a known size.
std::string noise(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(g());
  return s;
}

// Feeds `blob` in pieces of `step` bytes; the verifier afterwards.
blteVerifier fed(const std::string& key, const std::string& blob, size_t step, uint64_t size) {
  blteVerifier v(key, size);
  for (size_t at = 0; at < blob.size(); at += step)
    if (!v.feed(std::string_view(blob).substr(at, step))) break;
  return v;
}

}  // namespace

TEST(BlteVerifier, ProvesEachChunkAndStopsAtTheFirstBadByte) {
  // Three chunks of the table form, and the one-chunk form without a table.
  const std::string chunked = encodeBlte(noise(2 * blteChunkSize + 1000, 1));
  const std::string key = blteKey(chunked);
  const uint64_t hs = 12 + 24 * 3, c0 = hs + 1 + blteChunkSize, c1 = c0 + 1 + blteChunkSize;
  const std::string plain = std::string("BLTE\0\0\0\0N", 9) + noise(5000, 2);

  struct {
    const char* name;
    std::string key, blob;
    size_t flipAt;  // npos: no damage
    int extra;      // bytes added (+) or cut (-) at the end
    bool complete;
    uint64_t proven;
  } cases[] = {
      {"sound", key, chunked, std::string::npos, 0, true, chunked.size()},
      {"flipped in the chunk table", key, chunked, 20, 0, false, 0},
      {"flipped in the second chunk", key, chunked, c0 + 10, 0, false, c0},
      {"flipped in the last chunk", key, chunked, chunked.size() - 1, 0, false, c1},
      {"one byte too many", key, chunked, std::string::npos, 1, false, chunked.size()},
      {"cut inside the last chunk", key, chunked, std::string::npos, -1, false, c1},
      {"not BLTE", key, "XLTE" + chunked.substr(4), std::string::npos, 0, false, 0},
      {"no table, sound", blteKey(plain), plain, std::string::npos, 0, true, plain.size()},
      {"no table, flipped", blteKey(plain), plain, 100, 0, false, 0},
  };
  for (auto& c : cases) {
    std::string blob = c.blob;
    if (c.flipAt != std::string::npos) blob[c.flipAt] ^= 0x20;
    if (c.extra > 0) blob += std::string(size_t(c.extra), 'x');
    if (c.extra < 0) blob.resize(blob.size() - size_t(-c.extra));
    for (size_t step : {size_t(1) << 20, size_t(65536), size_t(7)}) {
      blteVerifier v = fed(c.key, blob, step, c.blob.size());
      EXPECT_EQ(v.complete(), c.complete) << c.name << " in pieces of " << step;
      EXPECT_EQ(v.proven(), c.proven) << c.name << " in pieces of " << step;
    }
  }
}

TEST(BlteVerifier, ContinuesFromTheProvenBytesAfterARewind) {
  const std::string blob = encodeBlte(noise(2 * blteChunkSize + 10, 3));
  blteVerifier v(blteKey(blob), blob.size());
  const size_t cut = 12 + 72 + blteChunkSize + 500;  // three chunks; this is inside the second
  // A cut connection: what arrived of the second chunk is forgotten.
  ASSERT_TRUE(v.feed(std::string_view(blob).substr(0, cut)));
  v.rewindToProven();
  EXPECT_EQ(v.fed(), v.proven());
  EXPECT_EQ(v.proven(), 12 + 72 + 1 + blteChunkSize);
  EXPECT_TRUE(v.feed(std::string_view(blob).substr(v.proven())));
  EXPECT_TRUE(v.complete());
}

}  // namespace yd
