#include "core/storage/archive_entry.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/base/bytes.h"
#include "core/base/hex.h"

namespace yd {
namespace {

const std::string ekey = fromHex("000102030405060708090a0b0c0d0e0f");
const std::string workedStart =
    "0f0e0d0c0b0a09080706050403020100"
    "82000000"
    "0000"
    "9474f5d6";

TEST(ArchiveEntry, BuildsTheWorkedHeader) {
  EXPECT_EQ(toHex(localHeader(ekey, 130, 5, 0x1234)), workedStart + "f6daefa8");
}

TEST(ArchiveEntry, PositionChecksumDependsOnTheEntrysPlaceOnly) {
  // Only the two low bits of the archive and the low 30 bits of the offset
  // enter; the first 26 bytes never change with the place.
  struct place {
    uint32_t archive, offset;
    const char* checksum;
  };
  const place cases[] = {
      {5, 0x1234, "f6daefa8"}, {1, 0x1234, "f6daefa8"}, {5, 0x40001234, "f6daefa8"},
      {4, 0x1234, "f69aefa8"}, {0, 0, "e1a153a8"},
  };
  for (const place& p : cases) {
    EXPECT_EQ(toHex(localHeader(ekey, 130, p.archive, p.offset)), workedStart + p.checksum)
        << "archive " << p.archive << " offset " << p.offset;
  }
}

TEST(ArchiveEntry, HeaderChecksumCoversKeyAndSize) {
  std::string other = localHeader(ekey, 131, 5, 0x1234);
  EXPECT_EQ(loadLE32(other, 16), 131u);
  EXPECT_NE(other.substr(22, 4), localHeader(ekey, 130, 5, 0x1234).substr(22, 4));
}

std::string blob(uint32_t hs, const std::string& rest) {
  std::string b = "BLTE" + std::string(4, '\0') + rest;
  storeBE32(b, 4, hs);
  return b;
}

std::string md5Of(std::string_view bytes) {
  md5 h;
  h.update(bytes);
  return h.digest();
}

TEST(ArchiveEntry, KeysABlobByTheBytesItsHeaderSizeCovers) {
  const int none = -1;
  const std::pair<std::string, int> cases[] = {
      {blob(0, "payload bytes"), 21},  // 0: the whole blob
      {blob(8, "payload"), 8},
      {blob(12, "headpayload"), 12},
      {blob(4, "rest"), 4},  // fewer bytes than the prefix itself
      {blob(20, "twelve bytes"), 20},
      {blob(21, "twelve bytes"), none},  // beyond the end
      {std::string("BLTE\0\0\0", 7), none},
      {"", none},
      {"BLTF" + std::string(4, '\0') + "x", none},
  };
  for (const auto& [b, covered] : cases) {
    std::string expected = covered == none ? "" : md5Of(std::string_view(b).substr(0, size_t(covered)));
    EXPECT_EQ(toHex(blteKey(b)), toHex(expected)) << toHex(b);
  }
}

TEST(ArchiveEntry, StreamedBlobsGetTheKeyOfTheWhole) {
  std::mt19937 random(26972);
  std::string payload(5000, '\0');
  for (char& c : payload) c = char(random());
  const std::string blobs[] = {
      blob(0, payload),    blob(8, payload), blob(3, payload),      blob(700, payload), blob(5008, payload),
      blob(5009, payload), "BLTX" + payload, std::string("BLT", 3), blob(0, ""),
  };
  for (const std::string& b : blobs) {
    std::string whole = blteKey(b);
    for (int trial = 0; trial < 40; ++trial) {
      // Random cuts, many of them small, so that the 8-byte prefix and the
      // end of the covered range fall inside and across pieces.
      blteKeyer k;
      size_t at = 0;
      while (at < b.size()) {
        size_t piece = random() % 2 ? random() % 10 : random() % 2000;
        piece = std::min(piece, b.size() - at);
        k.update(std::string_view(b).substr(at, piece));
        at += piece;
      }
      ASSERT_EQ(toHex(k.key()), toHex(whole)) << "blob of " << b.size() << " bytes, trial " << trial;
    }
  }
}

}  // namespace
}  // namespace yd
