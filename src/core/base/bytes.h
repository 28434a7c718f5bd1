/*
 * Reads and writes 16-, 32- and 40-bit unsigned integers in byte strings. Nothing here checks
 * bounds: the caller ensures that the offset plus the width stays within the string, since the
 * stores overwrite existing bytes and do not grow it.
 */
#pragma once
// Fixed-width little- and big-endian loads and stores, by shifts, so that byte
// formats never depend on the machine or on alignment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace yd {

using bytes_t = std::string;  // byte strings are std::string; chars are read as unsigned

// The cast stops a signed char from sign-extending: byte 0x80 reads as 128, not -128, whose high
// bits would spoil the ORs in the loads.
inline uint8_t byteAt(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

inline uint16_t loadLE16(std::string_view s, size_t at) {
  return uint16_t(byteAt(s, at) | byteAt(s, at + 1) << 8);
}
inline uint32_t loadLE32(std::string_view s, size_t at) {
  return uint32_t(byteAt(s, at)) | uint32_t(byteAt(s, at + 1)) << 8 | uint32_t(byteAt(s, at + 2)) << 16 |
         uint32_t(byteAt(s, at + 3)) << 24;
}
inline uint32_t loadLE32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t loadBE32(std::string_view s, size_t at) {
  return uint32_t(byteAt(s, at)) << 24 | uint32_t(byteAt(s, at + 1)) << 16 | uint32_t(byteAt(s, at + 2)) << 8 |
         uint32_t(byteAt(s, at + 3));
}
// The first byte is widened before the shift, as 32 bits cannot hold it: 01 00 00 00 02 gives
// 0x0100000002.
inline uint64_t loadBE40(std::string_view s, size_t at) {
  return uint64_t(byteAt(s, at)) << 32 | loadBE32(s, at + 1);
}

inline void storeLE16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v & 0xff);
  s[at + 1] = char(v >> 8 & 0xff);
}
inline void storeLE32(std::string& s, size_t at, uint32_t v) {
  s[at] = char(v & 0xff);
  s[at + 1] = char(v >> 8 & 0xff);
  s[at + 2] = char(v >> 16 & 0xff);
  s[at + 3] = char(v >> 24 & 0xff);
}
inline void storeBE32(std::string& s, size_t at, uint32_t v) {
  s[at] = char(v >> 24 & 0xff);
  s[at + 1] = char(v >> 16 & 0xff);
  s[at + 2] = char(v >> 8 & 0xff);
  s[at + 3] = char(v & 0xff);
}
// Bits 40 and up of v are dropped without an error.
inline void storeBE40(std::string& s, size_t at, uint64_t v) {
  s[at] = char(v >> 32 & 0xff);
  storeBE32(s, at + 1, uint32_t(v & 0xffffffffu));
}

}  // namespace yd
