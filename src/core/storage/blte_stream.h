#pragma once
// Checks a blob against its encoding key while its bytes stream in, so that
// a damaged part is found at the chunk it is in rather than after the whole
// blob arrived. With a chunk table (hs > 0) the header is proven by the key
// and each chunk by the MD5 the table gives for it; without one (hs = 0) the
// key covers every byte and only the end proves anything. Given a SHA-256
// of the whole blob, the last byte is proven only when that matches too: the
// MD5s alone can be collided.
//
// Memory: the header, at most 12 + 24 * blteMaxChunks bytes (blte.h), and
// nothing more. Its size is held to the chunk count as soon as bytes 8 to 11
// arrive, so a header that claims more than its count fills is refused
// before any of it is kept.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/hash_stream.h"
#include "core/base/md5.h"

namespace yd {

class blteVerifier {
 public:
  // REQUIRES: ekey.size() == 16; sha256 empty or 32 bytes.
  blteVerifier(std::string_view ekey, uint64_t size, std::string_view sha256 = {});

  // Feeds the blob's next bytes, in order. Returns false from the first byte
  // found wrong on (a bad header, key or chunk, or a byte past `size`); the
  // verifier then stays failed.
  bool feed(std::string_view piece);

  bool failed() const { return failed_; }
  // Every byte fed, and all of it proven.
  bool complete() const { return !failed_ && size_ >= 8 && fed_ == size_ && proven_ == size_; }
  uint64_t fed() const { return fed_; }
  // How many leading bytes are proven good: a download cut short may
  // continue from here.
  uint64_t proven() const { return proven_; }
  // Forgets what was fed after the proven bytes, also a failure there, so
  // that the blob can continue from proven().
  void rewindToProven();

 private:
  bool fail() {
    failed_ = true;
    return false;
  }
  // Bytes 8 to 11 arrived: the header size must be the one their count gives.
  bool countDone();
  bool headerDone();
  // The size and MD5 of chunk `i` of the table in head_.
  uint32_t chunkSize(size_t i) const;
  std::string_view chunkMD5(size_t i) const;
  // The first `at` bytes are proven; the whole blob also by its SHA-256.
  bool prove(uint64_t at);
  // Digests the bytes of the piece being fed up to blob position `to`.
  void strongTo(uint64_t to);

  std::string ekey_;
  uint64_t size_;
  uint64_t fed_ = 0, proven_ = 0;
  bool failed_ = false;
  // The bytes the key covers; once they checked out, the table the chunks
  // are checked by.
  std::string head_;
  uint32_t hs_ = 0;      // valid once head_ holds 8 bytes
  uint32_t count_ = 0;   // chunks, once the header checked out
  bool tabled_ = false;  // the header checked out; chunks follow
  md5 digest_;           // hs = 0: the whole blob; else the current chunk
  size_t current_ = 0;      // the chunk being fed
  uint64_t currentEnd_ = 0;  // where it ends in the blob
  std::string sha256_;  // expected; empty: none
  // Only with a SHA-256 to match: an update holds a verifier for every blob.
  std::optional<hashStream> strong_, strongProven_;
  uint64_t strongAt_ = 0;   // bytes digested into strong_
  std::string_view piece_;  // the piece being fed, which begins at pieceAt_
  uint64_t pieceAt_ = 0;
};

}  // namespace yd
