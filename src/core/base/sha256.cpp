// SHA-256 in one call, without a stream's copy-on-read.
#include <gcrypt.h>

#include "core/base/hex.h"
#include "core/base/sha256.h"

namespace yd {

// libgcrypt writes the raw digest straight into `out`, which must therefore have the algorithm's
// full length (32 bytes) beforehand; toHex doubles that to 64 characters.
std::string sha256sum(std::string_view data) {
  cryptoReady();
  std::string out(gcry_md_get_algo_dlen(GCRY_MD_SHA256), '\0');
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
  return toHex(out);
}

// Here the raw digest is 64 bytes.
std::string sha512sum(std::string_view data) {
  cryptoReady();
  std::string out(gcry_md_get_algo_dlen(GCRY_MD_SHA512), '\0');
  gcry_md_hash_buffer(GCRY_MD_SHA512, out.data(), data.data(), data.size());
  return toHex(out);
}

}  // namespace yd
