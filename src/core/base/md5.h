#pragma once
// MD5: encoding keys, build keys and the executable checks are all MD5
// digests. Computed by libgcrypt (hash_stream.h).
#include <string>
#include <string_view>

#include "core/base/hash_stream.h"

namespace yd {

class md5 : public hashStream {
 public:
  md5() : hashStream(function::md5) {}
};

// The digest of `data` as 32 lower-case hexadecimal characters.
std::string md5sum(std::string_view data);

}  // namespace yd
