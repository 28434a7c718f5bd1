/*
 * Tells from a file's first bytes whether it is a Windows or Linux program, and for which word
 * size and processor. readProgramImage picks a reader by signature; the reader checks that the
 * head is long enough before it loads a field, and returns a default programImage as soon as one
 * does not fit. Processor codes that the two tables don't list become processor::other, so such a
 * file still counts as a program. describe turns the result into words.
 */
#include "core/base/program_image.h"

#include <cstdint>

#include "core/base/bytes.h"

namespace yd {

namespace {

constexpr uint16_t peExecutable = 0x0002, peLibrary = 0x2000;

processor peMachine(uint16_t m) {
  switch (m) {
    case 0x8664: return processor::x86_64;
    case 0x014C: return processor::x86;
    case 0xAA64: return processor::arm64;
    default: return processor::other;
  }
}

processor elfMachine(uint16_t m) {
  switch (m) {
    case 62: return processor::x86_64;
    case 3: return processor::x86;
    case 183: return processor::arm64;
    default: return processor::other;
  }
}

programImage readPE(std::string_view head) {
  if (head.size() < 0x40) return {};
  // The offset comes from the file, so it is checked before use. The 26 bytes required from there
  // end with the magic at pe + 24, which keeps every later load inside `head`.
  uint32_t pe = loadLE32(head, 0x3C);
  // Compared without adding to `pe`, which may be near 2^32.
  if (pe > head.size() || head.size() - pe < 26 || head.substr(pe, 4) != std::string_view("PE\0\0", 4)) return {};
  uint16_t optionalSize = loadLE16(head, pe + 20);
  uint16_t characteristics = loadLE16(head, pe + 22);
  // The magic read next takes two bytes of the optional header, so a smaller one is refused.
  // Characteristics 0x0022 pass; 0x2022 also has the library bit and does not.
  if (optionalSize < 2 || !(characteristics & peExecutable) || (characteristics & peLibrary)) return {};
  int bits = 0;
  switch (loadLE16(head, pe + 24)) {
    case 0x10B: bits = 32; break;
    case 0x20B: bits = 64; break;
    default: return {};
  }
  return {programFormat::pe, bits, peMachine(loadLE16(head, pe + 4))};
}

programImage readELF(std::string_view head) {
  // Byte 19 ends the machine field, the last one read here.
  if (head.size() < 20) return {};
  uint8_t elfClass = byteAt(head, 4), data = byteAt(head, 5);
  if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2)) return {};
  bool little = data == 1;
  // In big-endian order the bytes 00 02 give 0 << 8 | 2 = 2, an executable.
  uint16_t type = little ? loadLE16(head, 16) : uint16_t(byteAt(head, 16) << 8 | byteAt(head, 17));
  if (type != 2 && type != 3) return {};
  // A big-endian program is for a processor this launcher is never built for.
  return {programFormat::elf, elfClass == 1 ? 32 : 64, little ? elfMachine(loadLE16(head, 18)) : processor::other};
}

const char* processorName(processor p) {
  switch (p) {
    case processor::x86_64: return "x86-64";
    case processor::x86: return "x86";
    case processor::arm64: return "ARM64";
    case processor::other: break;
  }
  return "another processor";
}

}  // namespace

programImage readProgramImage(std::string_view head) {
  if (head.substr(0, 2) == "MZ") return readPE(head);
  // The literal is split because E is a hex digit and would otherwise join the \x7f escape.
  if (head.substr(0, 4) == "\x7f" "ELF") return readELF(head);
  return {};
}

std::string describe(const programImage& image) {
  switch (image.format) {
    case programFormat::pe:
      if (image.bits == 32) return "a 32-bit Windows program";
      return std::string("a 64-bit Windows program for ") + processorName(image.machine);
    case programFormat::elf:
      if (image.bits == 32) return "a 32-bit Linux program";
      return std::string("a Linux program for ") + processorName(image.machine);
    case programFormat::none: break;
  }
  return "not a program";
}

}  // namespace yd
