/*
 * Takes a blob through stages chosen by how far fed_ has come: the first 8 bytes, the rest of the
 * header, then the chunks in table order. Header bytes gather in head_ until hs_ is reached, when
 * headerDone turns them into chunks_. A check that passes goes through prove, which advances
 * proven_ and snapshots the SHA-256 state there, so rewindToProven can resume without the earlier
 * bytes.
 */
#include "core/storage/blte_stream.h"

#include <algorithm>

#include "core/base/bytes.h"

namespace yd {

namespace {
constexpr size_t tableStart = 12;
constexpr size_t tableEntrySize = 24;
}  // namespace

blteVerifier::blteVerifier(std::string_view ekey, uint64_t size, std::string_view sha256)
    : ekey_(ekey), size_(size), sha256_(sha256) {
  if (!sha256_.empty()) {
    strong_.emplace(hashStream::function::sha256);
    strongProven_ = strong_;
  }
}

// Skips bytes already digested, so calls at a chunk's end and again at the piece's end count none
// twice.
void blteVerifier::strongTo(uint64_t to) {
  if (sha256_.empty() || to <= strongAt_) return;
  strong_->update(piece_.substr(size_t(strongAt_ - pieceAt_), size_t(to - strongAt_)));
  strongAt_ = to;
}

bool blteVerifier::prove(uint64_t at) {
  if (!sha256_.empty()) {
    strongTo(at);
    // Compared before proven_ moves: on a mismatch a tabled blob can still resume from the end of
    // its previous chunk.
    if (at == size_ && strong_->digest() != sha256_) return fail();
    strongProven_ = strong_;
  }
  proven_ = at;
  return true;
}

// The header (and its table, when there is one) is complete: it must carry
// the key, and its chunks must fill the blob exactly.
bool blteVerifier::headerDone() {
  md5 key;
  key.update(head_);
  if (key.digest() != ekey_) return fail();
  if (byteAt(head_, 8) != 0x0F) return fail();
  uint32_t count = loadBE32(head_, 8) & 0xFFFFFF;
  if (count == 0 || hs_ != tableStart + uint64_t(tableEntrySize) * count) return fail();
  // Running end of each chunk: with hs_ = 36 and a single chunk of 100 bytes, it ends at 136,
  // which must equal size_.
  uint64_t at = hs_;
  chunks_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    size_t e = tableStart + tableEntrySize * i;
    at += loadBE32(head_, e);
    if (at > size_) return fail();
    chunks_.push_back({at, head_.substr(e + 8, 16)});
  }
  if (at != size_) return fail();
  tabled_ = true;
  // The digest may hold leading header bytes: while fewer than 8 have arrived, hs_ still reads 0
  // and feed digests them as if there were no table.
  digest_ = md5();
  if (!prove(hs_)) return false;
  std::string().swap(head_);
  return true;
}

void blteVerifier::rewindToProven() {
  if (!tabled_) {
    *this = blteVerifier(ekey_, size_, sha256_);
    return;
  }
  failed_ = false;
  if (!sha256_.empty()) {
    strong_ = strongProven_;
    strongAt_ = proven_;
  }
  fed_ = proven_;
  digest_ = md5();
  current_ = 0;
  while (current_ < chunks_.size() && chunks_[current_].end <= proven_) ++current_;
}

bool blteVerifier::feed(std::string_view piece) {
  if (failed_) return false;
  // Bytes past the declared size fail, after those before them were checked.
  bool over = piece.size() > size_ - fed_;
  if (over) piece = piece.substr(0, size_t(size_ - fed_));
  piece_ = piece;
  pieceAt_ = fed_;
  while (!piece.empty()) {
    // fed_ is tested too because headerDone empties head_; its size alone would send chunk bytes
    // back here.
    if (head_.size() < 8 && fed_ < 8) {
      size_t n = std::min(piece.size(), size_t(8 - fed_));
      head_.append(piece.substr(0, n));
      if (hs_ == 0 && head_.size() == 8) {
        if (head_.compare(0, 4, "BLTE") != 0) return fail();
        hs_ = loadBE32(head_, 4);
        if (hs_ > size_) return fail();
        if (hs_ != 0 && hs_ < tableStart) return fail();
      }
      if (hs_ == 0) digest_.update(piece.substr(0, n));
      fed_ += n;
      piece.remove_prefix(n);
      continue;
    }
    if (hs_ == 0) {
      // One chunk without a table: only the whole proves anything.
      digest_.update(piece);
      fed_ += piece.size();
      piece = {};
      if (fed_ == size_) {
        if (digest_.digest() != ekey_ || !prove(size_)) return fail();
      }
      continue;
    }
    if (!tabled_) {
      size_t n = std::min(piece.size(), size_t(hs_ - fed_));
      head_.append(piece.substr(0, n));
      fed_ += n;
      piece.remove_prefix(n);
      if (fed_ == hs_ && !headerDone()) return false;
      continue;
    }
    const chunk& c = chunks_[current_];
    // Stops at the chunk's end: with fed_ = 100, an end of 136 and 50 bytes left, 36 are taken and
    // 14 go to the next chunk.
    size_t n = size_t(std::min<uint64_t>(piece.size(), c.end - fed_));
    digest_.update(piece.substr(0, n));
    fed_ += n;
    piece.remove_prefix(n);
    if (fed_ == c.end) {
      if (digest_.digest() != c.md5 || !prove(fed_)) return fail();
      digest_ = md5();
      ++current_;
    }
  }
  // Digests an unfinished chunk's bytes now, since piece_ is only a view of the caller's buffer.
  strongTo(fed_);
  // A blob shorter than its 8-byte start can never be proven.
  if (over || (fed_ == size_ && proven_ != size_)) return fail();
  return true;
}

}  // namespace yd
