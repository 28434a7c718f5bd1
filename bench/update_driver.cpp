// One update of a client folder in test mode, for the download benchmarks:
// like `yarrowdune-cli update --test`, with the most connections at once as
// a benchmark sets it.
//
// usage: update_driver URL DIR CONNECTIONS [RATE]
#include <cstdio>
#include <string>

#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/base/status.h"
#include "core/server/byte_budget.h"
#include "core/update/blob_fetch.h"
#include "core/update/prepare.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: update_driver URL DIR CONNECTIONS [RATE]\n", stderr);
    return 2;
  }
  yd::server = argv[1];
  yd::manifestKey = "";
  yd::parallelDownloads = std::stoul(argv[3]);
  yd::say = [](const std::string&) {};
  try {
    if (argc > 4) yd::downloadBudget.setRate(yd::parseRate(argv[4]));
    yd::prepare(argv[2], /*test=*/true, /*selfUpdating=*/false);
  } catch (const yd::failure& f) {
    std::fprintf(stderr, "%s\n", f.what());
    return 1;
  }
  return 0;
}
