#include "core/storage/archive_entry.h"

#include <algorithm>

#include "core/base/bytes.h"
#include "core/storage/lookup3.h"

namespace yd {
namespace {

constexpr uint32_t headerSeed = 0x3D6BE971;
constexpr size_t prefixSize = 8;  // "BLTE" and the header size

}  // namespace

std::string localHeader(std::string_view ekey, uint32_t size, uint32_t archive, uint32_t archiveOffset) {
  std::string h(localHeaderSize, '\0');
  for (size_t i = 0; i < 16; ++i) h[i] = ekey[15 - i];
  storeLE32(h, 16, size);
  storeLE32(h, 22, hashlittle2(std::string_view(h).substr(0, 22), headerSeed, 0).first);

  // The low 32 bits of the entry's location as the index stores it.
  uint32_t offset = (archive & 3) << 30 | (archiveOffset & 0x3FFFFFFF);
  uint32_t encoded = offset + localHeaderSize;
  std::string enc(4, '\0');
  storeLE32(enc, 0, encoded ^ checksumTable[encoded % 16]);

  // Each header byte folds into the slot of its own archive position mod 4.
  uint8_t hashed[4] = {};
  for (uint32_t i = 0; i < 26; ++i) hashed[(i + offset) % 4] ^= byteAt(h, i);
  for (uint32_t j = 0; j < 4; ++j) {
    uint32_t k = (j + offset + 26) % 4;
    h[26 + j] = char(hashed[k] ^ byteAt(enc, k));
  }
  return h;
}

void blteKeyer::update(std::string_view piece) {
  total_ += piece.size();
  if (prefix_.size() < prefixSize) {
    size_t take = std::min(prefixSize - prefix_.size(), piece.size());
    prefix_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (prefix_.size() < prefixSize) return;
    blte_ = prefix_.compare(0, 4, "BLTE") == 0;
    hs_ = loadBE32(prefix_, 4);
    hash(prefix_);
  }
  hash(piece);
}

void blteKeyer::hash(std::string_view piece) {
  if (!blte_) return;  // no key to compute: spare the digest
  // hs = 0 covers the whole blob; otherwise only the first hs bytes count.
  if (hs_ != 0) {
    uint64_t wanted = hs_ > hashed_ ? hs_ - hashed_ : 0;
    if (piece.size() > wanted) piece = piece.substr(0, size_t(wanted));
  }
  digest_.update(piece);
  hashed_ += piece.size();
}

std::string blteKeyer::key() const {
  if (!blte_ || hs_ > total_) return {};
  return digest_.digest();
}

std::string blteKey(std::string_view b) {
  blteKeyer k;
  k.update(b);
  return k.key();
}

}  // namespace yd
