/*
 * Encodes bytes as padded base64: each three bytes become four characters, and a shorter last
 * group is filled up with "=".
 */
#include "core/base/base64.h"

#include "core/base/bytes.h"

namespace yd {

std::string base64(std::string_view bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t(byteAt(bytes, i)) << 16 | uint32_t(byteAt(bytes, i + 1)) << 8 | byteAt(bytes, i + 2);
    out += alphabet[v >> 18];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // Missing bytes count as zero bits: the single byte "M" gives "TQ==".
  if (rest > 0) {
    uint32_t v = uint32_t(byteAt(bytes, i)) << 16;
    if (rest == 2) v |= uint32_t(byteAt(bytes, i + 1)) << 8;
    out += alphabet[v >> 18];
    out += alphabet[v >> 12 & 63];
    out += rest == 2 ? alphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace yd
