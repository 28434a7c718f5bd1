#pragma once
// Archive entries: a 30-byte header followed by a "BLTE" blob, and the
// encoding key that a blob's own bytes give.
//
// Header layout (little-endian):
//   0   16  encoding key, byte order reversed
//   16   4  size: 30 + blob length
//   20   2  zero
//   22   4  hashlittle2(header[0..21], 0x3D6BE971, 0).first
//   26   4  position checksum: depends on where the header sits in the
//           archive, so a header is valid only at the place it was built for
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/md5.h"

namespace yd {

inline constexpr size_t localHeaderSize = 30;

// Fixed by the client's storage format.
inline constexpr std::array<uint32_t, 16> checksumTable = {
    0x049396B8, 0x72A82A9B, 0xEE626CCA, 0x9917754F, 0x15DE40B1, 0xF5A8A9B6, 0x421EAC7E, 0xA9D55C9A,
    0x317FD40C, 0x04FAF80D, 0x3D6BE971, 0x52933CFD, 0x27F64B7D, 0xC6F5C11B, 0xD5757E3A, 0x6C388745};

// The header of an entry at `archiveOffset` in archive `archive`. Only the
// two low bits of `archive` and the low 30 bits of `archiveOffset` enter.
// REQUIRES: ekey.size() == 16.
std::string localHeader(std::string_view ekey, uint32_t size, uint32_t archive, uint32_t archiveOffset);

// The 16-byte encoding key of a blob: the MD5 of its first hs bytes, hs being
// the big-endian word after "BLTE" (0: all bytes). Empty when the blob is not
// well formed.
std::string blteKey(std::string_view b);

// blteKey of a blob fed in pieces, in order, so that large blobs can be
// checked while they stream to disk. key() equals blteKey of the whole.
class blteKeyer {
public:
  void update(std::string_view piece);
  std::string key() const;

private:
  void hash(std::string_view piece);

  std::string prefix_;  // the first 8 bytes, until all have arrived
  bool blte_ = false;   // the prefix is complete and begins with "BLTE"
  uint32_t hs_ = 0;
  uint64_t total_ = 0;   // bytes fed
  uint64_t hashed_ = 0;  // bytes fed to the digest
  md5 digest_;
};

}  // namespace yd
