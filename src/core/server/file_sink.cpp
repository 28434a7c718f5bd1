/*
 * Renders the sink's running MD5 and SHA-256 digests as hex text.
 */
#include "core/server/file_sink.h"

#include "core/base/hex.h"

namespace yd {

std::string fileSink::md5sum() const { return toHex(digest_.digest()); }
std::string fileSink::sha256sum() const { return toHex(strong_.digest()); }

}  // namespace yd
