#pragma once
// SHA-256: what a signed manifest vouches for the executables it names.
// Computed by libgcrypt (hash_stream.h).
#include <string>
#include <string_view>

#include "core/base/hash_stream.h"

namespace yd {

class sha256 : public hashStream {
 public:
  sha256() : hashStream(function::sha256) {}
};

// The digest of `data` as 64 lower-case hexadecimal characters.
std::string sha256sum(std::string_view data);
// SHA-512 of `data`, as 128 lower-case hexadecimal characters.
std::string sha512sum(std::string_view data);

}  // namespace yd
