#pragma once
// The MD5 (RFC 1321) this program computed itself before it used libgcrypt,
// kept here only so that hash_bench can compare the two in one run.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace yd::bench {

// Incremental digest: feed pieces with update(), in order; digest() may be
// called at any time and does not end the stream.
class ownMd5 {
public:
  ownMd5();
  void update(std::string_view data);
  // The 16 raw digest bytes of everything fed so far.
  std::string digest() const;

private:
  void block(const unsigned char* p);

  std::array<uint32_t, 4> state_;
  uint64_t length_ = 0;  // bytes fed so far
  unsigned char buffer_[64] = {};
};

}  // namespace yd::bench
