// The manifest as the update reads it: decoded, then validated. Whatever the
// server sends, the outcome is a Manifest or a failure; a manifest that
// passes validation only leads to plain server paths and in-range sizes.
#include "core/base/failure.h"
#include "core/server/manifest.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yd;
  Manifest m;
  try {
    m = decodeManifest(std::string(fuzz::input(data, size)));
    validateManifest(m);
  } catch (const failure&) {
    return 0;
  }
  FUZZ_CHECK(m.Build.size() == 32);
  for (const Blob& b : m.Blobs) {
    FUZZ_CHECK(b.EKey.size() == 32);
    FUZZ_CHECK(b.EKey.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos);
    FUZZ_CHECK(b.Size >= 0 && b.Size <= int64_t(0xFFFFFFFFu) - 30);
  }
  for (const std::string* p : {&m.Exe, &m.Launcher}) FUZZ_CHECK(p->empty() || (*p)[0] == '/');
  // A blob's path is appended to a mirror's base: never "//tpr/...".
  for (const std::string& u : m.Mirrors) FUZZ_CHECK(!u.empty() && u.back() != '/');
  return 0;
}
