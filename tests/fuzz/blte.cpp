// BLTE blobs as verify and publish read them: streamed through checkBlte from
// a file, and keyed whole by blteKey as the update keys a download. Whatever
// the bytes, the check ends with a key or a problem, and a key it gives is
// the one blteKey gives.
#include "core/base/failure.h"
#include "core/storage/archive_entry.h"
#include "core/storage/blte.h"
#include "fuzz_files.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yd;
  static const std::string path = fuzz::scratch() + "/blob";
  std::string_view in = fuzz::input(data, size);
  fuzz::put(path, in);
  std::string whole = blteKey(in);
  inputFile f(path);
  blteCheck c = checkBlte(f, 0, f.size());
  if (!c.key.empty()) FUZZ_CHECK(c.key == whole);
  if (c.problem.empty()) {
    FUZZ_CHECK(c.key.size() == 16);
  } else {
    FUZZ_CHECK(c.at <= size);
  }
  return 0;
}
