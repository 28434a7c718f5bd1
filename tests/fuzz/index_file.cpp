// Index files: read as the storage patch reads them; an index that is read
// and written back reads back the same (header, entries position, records).
#include "core/base/failure.h"
#include "core/storage/index_file.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yd;
  static const std::string path = fuzz::scratch() + "/0000000001.idx";
  fuzz::put(path, fuzz::input(data, size));
  index idx;
  try {
    idx = readIndex(path);
  } catch (const failure&) {
    return 0;
  }
  uint32_t highest = idx.maxArchive();
  FUZZ_CHECK(highest < 1024);
  if (!idx.fits()) {
    try {
      idx.bytes();
      FUZZ_FAIL("an index that does not fit must not be written");
    } catch (const failure&) {
    }
    return 0;
  }
  std::string written = idx.bytes();
  FUZZ_CHECK(written.size() == idxFileSize);
  fuzz::put(path, written);
  index back;
  try {
    back = readIndex(path);
  } catch (const failure& f) {
    std::fprintf(stderr, "%s\n", f.what());
    FUZZ_FAIL("a written index must read back");
  }
  FUZZ_CHECK(back.header == idx.header);
  FUZZ_CHECK(back.pad == idx.pad);
  FUZZ_CHECK(back.records == idx.records);
  FUZZ_CHECK(back.bytes() == written);
  return 0;
}
