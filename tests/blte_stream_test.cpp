// Checking a blob while it streams: where a fault is found, and how far the
// bytes before it are proven.
#include "core/storage/blte_stream.h"

#include <gtest/gtest.h>

#include <random>

#include "core/base/bytes.h"
#include "core/storage/archive_entry.h"
#include "core/storage/blte.h"
#include "core/storage/blte_table.h"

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

// A header's size is held to its chunk count as soon as bytes 8 to 11 are in,
// by the verifier and by the reader of chunk tables alike: a header that
// claims more (up to the whole blob) is refused before any more of it is
// fetched or kept, and no count may make a table larger than blteMaxChunks.
TEST(BlteVerifier, RefusesAHeaderLargerThanItsChunkCountAtByteTwelve) {
  auto start = [](uint32_t hs, uint32_t flagsAndCount) {
    std::string s(12, '\0');
    s.replace(0, 4, "BLTE");
    storeBE32(s, 4, hs);
    storeBE32(s, 8, flagsAndCount);
    return s + noise(8, 5);  // short of every header's end
  };
  const uint32_t most = blteMaxChunks, tableOfMost = 12 + 24 * most;
  const uint64_t big = uint64_t(1) << 31;  // a declared size, never fed whole
  struct {
    const char* name;
    std::string blob;
    uint64_t size;
    bool fits;
  } cases[] = {
      {"the whole blob claimed by one chunk", start(1 << 20, 0x0F000001), 1 << 20, false},
      {"the whole blob claimed by its count", start(12 + 24 * 1000, 0x0F000001), 12 + 24 * 1000 + 1, false},
      {"a count larger than its size fits", start(12 + 24, 0x0F000002), 4096, false},
      {"no chunks", start(12, 0x0F000000), 4096, false},
      {"other flags", start(12 + 24, 0x0E000001), 4096, false},
      {"more chunks than a blob may have", start(tableOfMost + 24, 0x0F000000 | (most + 1)), big, false},
      {"as many chunks as a blob may have", start(tableOfMost, 0x0F000000 | most), big, true},
      {"one chunk", start(12 + 24, 0x0F000001), 4096, true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(blteHeaderSize(c.blob).has_value(), c.fits) << c.name;
    blteVerifier v(std::string(16, 'k'), c.size);
    size_t at = 0;
    while (at < c.blob.size() && v.feed(std::string_view(c.blob).substr(at, 1))) ++at;
    if (c.fits) {
      EXPECT_FALSE(v.failed()) << c.name;  // the rest of its header is still to come
    } else {
      EXPECT_EQ(at, 11u) << c.name << ": refused at byte " << at + 1;
      EXPECT_EQ(v.fed(), 12u) << c.name;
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
