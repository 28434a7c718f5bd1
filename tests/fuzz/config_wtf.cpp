// WTF/Config.wtf: the portal line is ensured whatever the file holds; the
// result holds the wanted line and needs no second change.
#include "core/storage/portal.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yd;
  const std::string want = "SET portal \"logon.example\"";
  std::string content(fuzz::input(data, size));
  std::string out;
  if (!portalText(content, want, out)) return 0;
  FUZZ_CHECK(out.find(want) != std::string::npos);
  std::string again;
  FUZZ_CHECK(!portalText(out, want, again));
  return 0;
}
