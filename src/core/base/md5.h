#pragma once
// MD5 (RFC 1321), our own: libgcrypt's, which the builds link for SHA-256
// and signatures, measured no faster (bench/hash_bench compares the two).
// Encoding keys, build keys and the executable check are all MD5 digests.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace yd {

// Incremental digest: feed pieces with update(), in order; digest() may be
// called at any time and does not end the stream.
class md5 {
public:
  md5();
  void update(std::string_view data);
  // The 16 raw digest bytes of everything fed so far.
  std::string digest() const;

private:
  void block(const unsigned char* p);

  std::array<uint32_t, 4> state_;
  uint64_t length_ = 0;  // bytes fed so far
  unsigned char buffer_[64] = {};
};

// The digest of `data` as 32 lower-case hexadecimal characters.
std::string md5sum(std::string_view data);

}  // namespace yd
