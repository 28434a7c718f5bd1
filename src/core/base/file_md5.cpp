/*
 * Feeds a file to MD5 in order, asking for 1 MiB at a time.
 */
#include "core/base/file_md5.h"

#include "core/base/hex.h"
#include "core/base/md5.h"
#include "platform/files.h"

namespace yd {

std::string fileMD5(const std::string& path) {
  inputFile in(path);
  md5 digest;
  for (uint64_t at = 0; at < in.size();) {
    std::string piece = in.readAt(at, 1 << 20);
    // An empty read would leave `at` unchanged and loop forever.
    if (piece.empty()) break;
    digest.update(piece);
    at += piece.size();
  }
  return toHex(digest.digest());
}

}  // namespace yd
