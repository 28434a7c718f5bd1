// The first bytes of a downloaded launcher, read as the self-update reads
// them: only a program has a kind and a processor, and bytes after the
// headers of a program never change what it is.
#include <string>

#include "core/base/program_image.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yd;
  std::string head(fuzz::input(data, size));
  programImage got = readProgramImage(head);
  std::string described = describe(got);
  if (got.format == programFormat::none) {
    FUZZ_CHECK(got == programImage{});
    FUZZ_CHECK(described == "not a program");
    return 0;
  }
  FUZZ_CHECK(got.bits == 32 || got.bits == 64);
  FUZZ_CHECK(described != "not a program");
  FUZZ_CHECK(readProgramImage(head + std::string(64, '\xff')) == got);
  return 0;
}
