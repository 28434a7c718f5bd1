#include "core/base/md5.h"

#include <gcrypt.h>

#include "core/base/hex.h"

namespace yd {

std::string md5sum(std::string_view data) {
  // One call without a handle: many of these digests are of small pieces.
  cryptoReady();
  std::string out(16, '\0');
  gcry_md_hash_buffer(GCRY_MD_MD5, out.data(), data.data(), data.size());
  return toHex(out);
}

}  // namespace yd
