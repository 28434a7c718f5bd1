// The one-shot digests in hexadecimal, without a stream's copy-on-read.
#include <gcrypt.h>

#include "core/base/hex.h"
#include "core/base/md5.h"
#include "core/base/sha256.h"

namespace yd {
namespace {

std::string hexDigest(int algorithm, std::string_view data) {
  cryptoReady();
  std::string out(gcry_md_get_algo_dlen(algorithm), '\0');
  gcry_md_hash_buffer(algorithm, out.data(), data.data(), data.size());
  return toHex(out);
}

}  // namespace

std::string md5sum(std::string_view data) { return hexDigest(GCRY_MD_MD5, data); }
std::string sha256sum(std::string_view data) { return hexDigest(GCRY_MD_SHA256, data); }

}  // namespace yd
