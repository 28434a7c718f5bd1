/*
 * Feeds a file to either digest through one shared loop, asking for at most 1 MiB at a time.
 */
#include "core/storage/file_md5.h"

#include "core/base/hex.h"
#include "core/base/md5.h"
#include "core/base/sha256.h"
#include "platform/files.h"

namespace yd {

namespace {

template <class Digest>
std::string fileDigest(const std::string& path, Digest digest) {
  inputFile in(path);
  for (uint64_t at = 0; at < in.size();) {
    std::string piece = in.readAt(at, 1 << 20);
    // An empty piece would leave `at` unchanged, so without this the loop would never end.
    if (piece.empty()) break;
    digest.update(piece);
    at += piece.size();
  }
  return toHex(digest.digest());
}

}  // namespace

std::string fileMD5(const std::string& path) { return fileDigest(path, md5()); }
std::string fileSHA256(const std::string& path) { return fileDigest(path, sha256()); }

}  // namespace yd
