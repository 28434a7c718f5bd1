#pragma once
// The first bytes of programs of each kind, written field by field: enough
// for readProgramImage, and with no sections or segments, so that no loader
// can start one.
#include <cstdint>
#include <string>

#include "core/base/bytes.h"
#include "core/base/program_image.h"

namespace yd::testing {

// A Windows program's DOS header, its PE header at 0x40 and an optional
// header of 0xF0 bytes, zero but for its Magic. Characteristics 0x0022:
// an executable image that handles large addresses.
inline std::string peHeader(uint16_t machine, uint16_t magic, uint16_t characteristics = 0x0022) {
  std::string h(0x200, '\0');
  h[0] = 'M';
  h[1] = 'Z';
  storeLE32(h, 0x3C, 0x40);
  h.replace(0x40, 4, std::string("PE\0\0", 4));
  storeLE16(h, 0x44, machine);
  storeLE16(h, 0x54, 0xF0);
  storeLE16(h, 0x56, characteristics);
  storeLE16(h, 0x58, magic);
  return h;
}

// A little-endian ELF header of 64 bytes, zero after e_version: no program
// headers.
inline std::string elfHeader(uint8_t elfClass, uint16_t machine, uint16_t type = 2) {
  std::string h(64, '\0');
  h.replace(0, 4, "\x7f" "ELF");
  h[4] = char(elfClass);
  h[5] = 1;  // little-endian
  h[6] = 1;  // EI_VERSION
  storeLE16(h, 16, type);
  storeLE16(h, 18, machine);
  storeLE32(h, 20, 1);  // e_version
  return h;
}

// The header of a program of `kind`, for the kinds a launcher is built as
// or may be offered; "" for any other.
inline std::string headerOf(const programImage& kind) {
  const programImage pe64{programFormat::pe, 64, processor::x86_64}, pe32{programFormat::pe, 32, processor::x86},
      elf64{programFormat::elf, 64, processor::x86_64}, elfArm{programFormat::elf, 64, processor::arm64};
  if (kind == pe64) return peHeader(0x8664, 0x20B);
  if (kind == pe32) return peHeader(0x14C, 0x10B);
  if (kind == elf64) return elfHeader(2, 62);
  if (kind == elfArm) return elfHeader(2, 183);
  return "";
}

}  // namespace yd::testing
