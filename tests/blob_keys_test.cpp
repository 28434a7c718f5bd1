/*
 * Sends 51 byte strings in pieces through one blobKeys object and compares its keys with those
 * blteKey gives for the whole strings.
 */
#include "core/server/blob_keys.h"

#include <gtest/gtest.h>

namespace yd {

TEST(BlobKeys, HashesEachBlobOnItsOwnAndForgetsARetriedAttempt) {
  std::vector<std::string> blobs;
  // The zero header size puts the whole blob under its key, so a lost piece would show.
  for (int i = 0; i < 50; ++i) blobs.push_back(std::string("BLTE\0\0\0\0", 8) + std::string(size_t(i) * 997, char('a' + i % 26)));
  blobs.push_back("not a blob");
  blobKeys keys;
  for (size_t n = 0; n < blobs.size(); ++n) {
    if (n % 7 == 0) {  // a failed attempt first, with other bytes
      keys.begin(n);
      keys.piece("BLTE garbage");
    }
    // Beginning the same number again must drop the earlier bytes.
    keys.begin(n);
    for (size_t at = 0; at < blobs[n].size(); at += 1000) keys.piece(std::string_view(blobs[n]).substr(at, 1000));
    keys.end(n);
  }
  std::vector<std::string> got = keys.finish(0);
  ASSERT_EQ(got.size(), blobs.size());
  for (size_t n = 0; n < blobs.size(); ++n) EXPECT_EQ(got[n], blteKey(blobs[n])) << n;
  // Numbers 48, 49 and 50 remain.
  EXPECT_EQ(keys.doneFrom(48).size(), 3u);
}

}  // namespace yd
