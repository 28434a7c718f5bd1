#pragma once
// What kind of program a file holds, told from its first bytes: the
// launcher replaces itself only with a program this system can run.
//
// A Windows program (PE), all little-endian:
//   0x00  "MZ"
//   0x3C  u32 e_lfanew: where the PE header starts
//   e_lfanew + 0   "PE\0\0"
//   e_lfanew + 4   u16 Machine: 0x8664 x86-64, 0x14C x86, 0xAA64 ARM64
//   e_lfanew + 20  u16 SizeOfOptionalHeader
//   e_lfanew + 22  u16 Characteristics: 0x0002 executable image, 0x2000 DLL
//   e_lfanew + 24  u16 optional header Magic: 0x10B PE32 (32-bit), 0x20B PE32+ (64-bit)
// A Linux program (ELF):
//   0x00  "\x7F" "ELF"
//   0x04  u8 EI_CLASS: 1 32-bit, 2 64-bit
//   0x05  u8 EI_DATA: 1 little-endian, 2 big-endian
//   0x10  u16 e_type: 2 executable, 3 position-independent executable or library
//   0x12  u16 e_machine: 62 x86-64, 183 AArch64, 3 x86
#include <cstddef>
#include <string>
#include <string_view>

namespace yd {

enum class programFormat { none, pe, elf };  // no program, a Windows one, a Linux one
enum class processor { other, x86, x86_64, arm64 };

struct programImage {
  programFormat format = programFormat::none;
  int bits = 0;  // 32 or 64; 0 for no program
  processor machine = processor::other;
  bool operator==(const programImage&) const = default;
};

// Enough of a file's start for readProgramImage: a PE header starts within a
// few hundred bytes of it (after the DOS stub), an ELF header at once.
constexpr size_t programHeadSize = 4096;

// The kind of program whose file starts with `head`. A file cut short within
// its headers, a library that is not also a program (a DLL), an object file
// and anything else is no program.
programImage readProgramImage(std::string_view head);

// In plain words: "a 64-bit Windows program for x86-64", "a 32-bit Windows
// program", "a Linux program for x86-64", "not a program".
std::string describe(const programImage& image);

}  // namespace yd
