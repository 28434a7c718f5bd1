/*
 * Verifies a blob of known size as its pieces arrive, moving from the first 8 bytes, which give
 * the header size, to the table and then the chunks. Without a table, one digest over the whole
 * blob settles it at the last byte. Each part that checks out goes through prove, which moves the
 * proven mark up. After a failure or a broken transfer, rewindToProven puts the position and the
 * digests back to that mark, and feeding goes on from there.
 */
#include "core/storage/blte_stream.h"

#include <algorithm>

#include "core/base/bytes.h"
#include "core/storage/blte_table.h"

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

// Reads from the view of the current piece, so strongAt_ must not lie before pieceAt_; feed keeps
// this by digesting each accepted piece to its end.
void blteVerifier::strongTo(uint64_t to) {
  if (sha256_.empty() || to <= strongAt_) return;
  strong_->update(piece_.substr(size_t(strongAt_ - pieceAt_), size_t(to - strongAt_)));
  strongAt_ = to;
}

bool blteVerifier::prove(uint64_t at) {
  if (!sha256_.empty()) {
    strongTo(at);
    // On a mismatch proven_ stays at the end of the part before, so a rewind asks for the last
    // part again.
    if (at == size_ && strong_->digest() != sha256_) return fail();
    // This copy lets a rewind resume the SHA-256 without the earlier bytes.
    strongProven_ = strong_;
  }
  proven_ = at;
  return true;
}

bool blteVerifier::countDone() {
  auto declared = blteHeaderSize(head_);
  if (!declared || *declared != hs_) return fail();
  head_.reserve(hs_);
  return true;
}

uint32_t blteVerifier::chunkSize(size_t i) const { return loadBE32(head_, tableStart + tableEntrySize * i); }

std::string_view blteVerifier::chunkMD5(size_t i) const {
  return std::string_view(head_).substr(tableStart + tableEntrySize * i + 8, 16);
}

// The header (and its table, when there is one) is complete: it must carry
// the key, and its chunks must fill the blob exactly.
bool blteVerifier::headerDone() {
  md5 key;
  key.update(head_);
  if (key.digest() != ekey_) return fail();
  count_ = (hs_ - uint32_t(tableStart)) / uint32_t(tableEntrySize);
  uint64_t at = hs_;
  for (uint32_t i = 0; i < count_; ++i) {
    at += chunkSize(i);
    if (at > size_) return fail();
  }
  if (at != size_) return fail();
  tabled_ = true;
  digest_ = md5();
  current_ = 0;
  currentEnd_ = hs_ + uint64_t(chunkSize(0));
  return prove(hs_);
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
  // Walks the table to the first unproven chunk: with a 60-byte header, chunks of 100 and 50 bytes
  // and 160 bytes proven, the end moves from 160 to 210.
  currentEnd_ = hs_ + uint64_t(chunkSize(0));
  while (current_ + 1 < count_ && currentEnd_ <= proven_) currentEnd_ += chunkSize(++current_);
}

bool blteVerifier::feed(std::string_view piece) {
  if (failed_) return false;
  // Bytes past the declared size fail, after those before them were checked.
  bool over = piece.size() > size_ - fed_;
  if (over) piece = piece.substr(0, size_t(size_ - fed_));
  piece_ = piece;
  pieceAt_ = fed_;
  while (!piece.empty()) {
    if (head_.size() < 8 && fed_ < 8) {
      size_t n = std::min(piece.size(), size_t(8 - fed_));
      head_.append(piece.substr(0, n));
      if (hs_ == 0 && head_.size() == 8) {
        if (head_.compare(0, 4, "BLTE") != 0) return fail();
        hs_ = loadBE32(head_, 4);
        if (hs_ > size_) return fail();
        if (hs_ != 0 && hs_ < tableStart) return fail();
      }
      // hs_ is also 0 while the 8 bytes are incomplete: of a start split 5 and 3, the first 5 are
      // digested even when a table follows, and headerDone then begins a fresh digest.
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
      // Up to the chunk count first, which says how much more to keep.
      uint64_t until = fed_ < tableStart ? tableStart : hs_;
      size_t n = size_t(std::min<uint64_t>(piece.size(), until - fed_));
      head_.append(piece.substr(0, n));
      fed_ += n;
      piece.remove_prefix(n);
      if (fed_ == tableStart && !countDone()) return false;
      if (fed_ == hs_ && !headerDone()) return false;
      continue;
    }
    size_t n = size_t(std::min<uint64_t>(piece.size(), currentEnd_ - fed_));
    digest_.update(piece.substr(0, n));
    fed_ += n;
    piece.remove_prefix(n);
    if (fed_ == currentEnd_) {
      if (digest_.digest() != chunkMD5(current_) || !prove(fed_)) return fail();
      digest_ = md5();
      if (++current_ < count_) currentEnd_ += chunkSize(current_);
    }
  }
  // piece_ only views the caller's bytes, so those after the last proven chunk must be digested
  // before returning.
  strongTo(fed_);
  // A blob shorter than its 8-byte start can never be proven.
  if (over || (fed_ == size_ && proven_ != size_)) return fail();
  return true;
}

}  // namespace yd
