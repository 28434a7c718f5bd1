/*
 * Feeds hand-built PE and ELF headers to readProgramImage and checks the format, word size and
 * processor it finds, along with the sentence describe makes of them. The first test runs a table
 * of whole heads, some made by patching one field of a good header; the second cuts good headers
 * at each length. Both work on bytes in memory, so no real executable is needed.
 */
#include "core/base/program_image.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/bytes.h"
#include "program_headers.h"

namespace yd {
namespace {

using testing::elfHeader;
using testing::peHeader;

// Takes the header by value, so one good header can serve many rows, each with a single field
// changed. The value is stored low byte first at byte offset at.
std::string with16(std::string h, size_t at, uint16_t v) {
  storeLE16(h, at, v);
  return h;
}

std::string with32(std::string h, size_t at, uint32_t v) {
  storeLE32(h, at, v);
  return h;
}

TEST(ProgramImage, TellsEachKindOfProgramAndRefusesWhatIsNone) {
  const std::string pe = peHeader(0x8664, 0x20B);
  const std::string elf = elfHeader(2, 62);
  std::string bigEndian = with16(elf, 16, 0x0200);  // ET_EXEC, high byte first
  // Byte 5 of an ELF header gives the byte order, and 2 means high byte first. The machine field
  // keeps its little-endian bytes 3E 00, which now read as 0x3E00 instead of 62, hence the other
  // processor expected below.
  bigEndian[5] = 2;
  struct {
    const char* name;
    std::string head;
    // A row with {} expects a default programImage, so a refused head must compare equal to that
    // as a whole.
    programImage want;
    const char* described;
  } cases[] = {
      {"PE32+ for x86-64", pe, {programFormat::pe, 64, processor::x86_64}, "a 64-bit Windows program for x86-64"},
      {"PE32 for x86", peHeader(0x14C, 0x10B), {programFormat::pe, 32, processor::x86}, "a 32-bit Windows program"},
      {"PE32+ for ARM64", peHeader(0xAA64, 0x20B), {programFormat::pe, 64, processor::arm64},
       "a 64-bit Windows program for ARM64"},
      {"PE32+ for another machine", peHeader(0x5064, 0x20B), {programFormat::pe, 64, processor::other},
       "a 64-bit Windows program for another processor"},
      {"with the rest of a program after its headers", pe + std::string(10000, '\xff'),
       {programFormat::pe, 64, processor::x86_64}, "a 64-bit Windows program for x86-64"},
      {"a DLL", peHeader(0x8664, 0x20B, 0x2022), {}, "not a program"},
      {"not marked executable", peHeader(0x8664, 0x20B, 0x0020), {}, "not a program"},
      {"a ROM image's optional magic", peHeader(0x8664, 0x107), {}, "not a program"},
      {"no optional header", with16(pe, 0x54, 0), {}, "not a program"},
      {"an NE signature", with16(pe, 0x40, 0x454E), {}, "not a program"},
      {"e_lfanew past the end", with32(pe, 0x3C, 0xFFFFFFF0u), {}, "not a program"},
      {"e_lfanew at the very end", with32(pe, 0x3C, uint32_t(pe.size())), {}, "not a program"},
      {"MZ alone", "MZ", {}, "not a program"},

      {"ELF64 executable for x86-64", elf, {programFormat::elf, 64, processor::x86_64}, "a Linux program for x86-64"},
      {"ELF64 position-independent", elfHeader(2, 62, 3), {programFormat::elf, 64, processor::x86_64},
       "a Linux program for x86-64"},
      {"ELF64 for AArch64", elfHeader(2, 183), {programFormat::elf, 64, processor::arm64}, "a Linux program for ARM64"},
      {"ELF32 for x86", elfHeader(1, 3), {programFormat::elf, 32, processor::x86}, "a 32-bit Linux program"},
      {"big-endian", bigEndian, {programFormat::elf, 64, processor::other}, "a Linux program for another processor"},
      {"an object file", elfHeader(2, 62, 1), {}, "not a program"},
      {"a core dump", elfHeader(2, 62, 4), {}, "not a program"},
      {"no class", with16(elf, 4, 0x0100), {}, "not a program"},

      {"empty", "", {}, "not a program"},
      {"text", "this is not a program", {}, "not a program"},
      {"a script", "#!/bin/sh\nexit 0\n", {}, "not a program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    programImage got = readProgramImage(c.head);
    EXPECT_TRUE(got == c.want) << describe(got);
    EXPECT_EQ(describe(got), c.described);
  }
}

// Every cut of a header before its last field read is no program: no read
// reaches past what arrived.
TEST(ProgramImage, AHeaderCutShortIsNoProgram) {
  struct {
    std::string head;
    // For PE, the signature at 0x40 takes 4 bytes and the file header 20, so the optional magic
    // sits at 0x58 and ends at 0x5A. For ELF, the 2-byte machine field at 18 ends at 20.
    size_t whole;  // the bytes up to and including the last field read
  } cases[] = {{peHeader(0x8664, 0x20B), 0x5A}, {elfHeader(2, 62), 20}};
  for (const auto& c : cases) {
    programImage full = readProgramImage(c.head);
    // If the full header were refused, the comparisons below would hold without proving anything.
    ASSERT_NE(full.format, programFormat::none);
    // Runs from the empty string to the uncut header, both included.
    for (size_t n = 0; n <= c.head.size(); ++n) {
      programImage got = readProgramImage(std::string(c.head, 0, n));
      if (n < c.whole) {
        EXPECT_EQ(got.format, programFormat::none) << describe(full) << " cut to " << n;
      } else {
        EXPECT_TRUE(got == full) << describe(full) << " cut to " << n;
      }
    }
  }
}

}  // namespace
}  // namespace yd
