// .build.info: read as the update check reads it, then switched to a new
// build key as the storage patch writes it. The new key always lands in the
// file, and where the active row's field is rewritten, the file reads back
// as the new build.
#include "core/base/failure.h"
#include "core/base/quote.h"
#include "core/storage/build_info.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yd;
  static const std::string root = fuzz::scratch();
  fuzz::put(root + "/.build.info", fuzz::input(data, size));
  buildInfo info;
  try {
    info = readBuildInfo(root);
  } catch (const failure&) {
    return 0;
  }
  FUZZ_CHECK(info.raw == fuzz::input(data, size));
  quoted(info.version);  // how a refused version is shown
  const std::string key = "0123456789abcdef0123456789abcdef";
  std::string out = switchBuildKey(info, key);
  if (!info.buildKey.empty() && info.raw.find(info.buildKey) != std::string::npos) {
    FUZZ_CHECK(out.find(key) != std::string::npos);
  } else {
    // The active row's field itself was written: the file now reads as the
    // new build.
    fuzz::put(root + "/.build.info", out);
    try {
      FUZZ_CHECK(readBuildInfo(root).buildKey == key);
    } catch (const failure&) {
      FUZZ_FAIL("a switched file must still read");
    }
  }
  return 0;
}
