/*
 * Converts bytes to hexadecimal text and back, high half of the byte first.
 */
#include "core/base/hex.h"

#include <utility>

namespace yd {
namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string toHex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto v = static_cast<unsigned char>(ch);
    // 0xAF gives indexes 10 and 15, so "af". The unsigned cast above matters: a negative char
    // would index before the table.
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

bool fromHex(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 2 != 0) return false;
  // Decoded apart from `out`, which therefore stays empty when a bad digit turns up midway.
  std::string decoded;
  decoded.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digitValue(text[i]), lo = digitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    decoded += static_cast<char>(hi << 4 | lo);
  }
  out = std::move(decoded);
  return true;
}

std::string fromHex(std::string_view text) {
  std::string out;
  // The result is ignored because `out` is empty on failure; callers cannot tell bad text from
  // empty text.
  fromHex(text, out);
  return out;
}

}  // namespace yd
