/*
 * Checks MD5 digests against known values, both in one call through md5sum and piecewise through
 * an md5 object fed by update. The test of pieces holds the object's digest, as hex, against
 * md5sum of the same bytes, so it relies on the one-call tests.
 */
#include "core/base/md5.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/hex.h"

namespace yd {
namespace {

// The test suite of RFC 1321, appendix A.5.
const std::pair<std::string, std::string> rfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, MatchesTheRfcTestSuite) {
  for (const auto& [text, sum] : rfcSuite) EXPECT_EQ(md5sum(text), sum) << '"' << text << '"';
}

TEST(Md5, PaddingBoundariesMatchKnownDigests) {
  // 55, 56 and 64 bytes: the length word fits, just misses, or needs a block.
  EXPECT_EQ(md5sum(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
  // 56 bytes + 1 padding byte + 8 length bytes make 65, one more than a block holds.
  EXPECT_EQ(md5sum(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(md5sum(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

TEST(Md5, PiecesGiveTheDigestOfTheWhole) {
  std::string data;
  // 7 is odd, so the bytes repeat only every 256 and neighbouring 64-byte blocks differ.
  for (int i = 0; i < 1000; ++i) data += char(i * 7 + 3);
  std::string whole = md5sum(data);
  for (size_t cut : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65), size_t(500), data.size()}) {
    md5 h;
    h.update(data.substr(0, cut));
    h.update(data.substr(cut, 10));
    // The cap matters at the last cut: substr(1000) is a valid empty piece, while substr(1010)
    // would throw.
    h.update(data.substr(cut + std::min<size_t>(10, data.size() - cut)));
    EXPECT_EQ(toHex(h.digest()), whole) << "cut at " << cut;
  }
}

TEST(Md5, DigestCanBeTakenMidStream) {
  md5 h;
  h.update("mess");
  // Finishing a digest involves padding, which must not leak into the running state: the two
  // pieces still have to add up to the suite's "message digest".
  EXPECT_EQ(toHex(h.digest()), md5sum("mess"));
  h.update("age digest");
  EXPECT_EQ(toHex(h.digest()), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(h.digest().size(), 16u);
}

}  // namespace
}  // namespace yd
