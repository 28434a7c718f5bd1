// A client folder as verify reads it. The input is cut at "YDSEP" into the
// storage state file, one index file (stored under every name shmem asks
// for), two archives, .build.info and a backup of shmem. Verify must report,
// never crash, hang or read past what it was given.
#include <filesystem>
#include <vector>

#include "core/base/bytes.h"
#include "core/storage/index_file.h"
#include "core/tools/verify.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yd;
  static int run = 0;
  // A fresh folder each time: what one input planted must not help another.
  const std::string root = fuzz::scratch() + "/client" + std::to_string(run++ % 2);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);

  std::vector<std::string_view> parts;
  std::string_view in = fuzz::input(data, size);
  for (;;) {
    size_t at = in.find("YDSEP");
    parts.push_back(in.substr(0, at));
    if (at == std::string_view::npos || parts.size() == 6) break;
    in.remove_prefix(at + 5);
  }
  parts.resize(6);
  const std::string dataDir = root + "/Data/data";
  std::string shmem(parts[0]);
  fuzz::put(dataDir + "/shmem", shmem);
  if (shmem.size() >= 336) {
    for (int b = 0; b < 16; ++b) fuzz::put(dataDir + "/" + idxName(b, loadLE32(shmem, 272 + 4 * size_t(b))), parts[1]);
  }
  fuzz::put(dataDir + "/data.000", parts[2]);
  fuzz::put(dataDir + "/data.001", parts[3]);
  fuzz::put(root + "/.build.info", parts[4]);
  bool backup = !parts[5].empty();
  if (backup) fuzz::put(dataDir + "/shmem.launcher-backup", parts[5]);

  size_t reported = 0;
  verifyCounts counts = verifyClient(root, backup ? deepCheck::added : deepCheck::all, [&](const verifyProblem& p) {
    ++reported;
    problemLine(p);
  });
  FUZZ_CHECK(counts.problems == reported);
  FUZZ_CHECK(counts.indexFiles <= 16);
  return 0;
}
