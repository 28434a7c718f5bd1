#pragma once
// MD5 by libgcrypt. Encoding keys, build keys and the executable check are
// all MD5 digests.
#include <string>
#include <string_view>

#include "core/base/hash_stream.h"

namespace yd {

// Incremental digest: feed pieces with update(), in order; digest() (the 16
// raw bytes of everything fed so far) may be called at any time and does
// not end the stream.
class md5 : public hashStream {
 public:
  md5() : hashStream(function::md5) {}
};

// The digest of `data` as 32 lower-case hexadecimal characters.
std::string md5sum(std::string_view data);

}  // namespace yd
