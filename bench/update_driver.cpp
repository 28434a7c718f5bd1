// One update of a client folder in test mode, for the download benchmarks:
// like `yarrowdune-cli update --test`, with the most connections at once as
// a benchmark sets it. Prints "fetched BYTES SECONDS": the bytes that arrived
// between the progress line that first counted some and the one that reached
// the total, as the client saw them, and the time between those two lines.
//
// usage: update_driver URL DIR CONNECTIONS [RATE] [--cacert FILE]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/base/status.h"
#include "core/server/manifest.h"
#include "core/server/byte_budget.h"
#include "core/fetch/blob_fetch.h"
#include "core/update/prepare.h"
#include "platform/http.h"

int main(int argc, char** argv) {
  const char* usage = "usage: update_driver URL DIR CONNECTIONS [RATE] [--cacert FILE]\n";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc >= 6 && std::string(argv[argc - 2]) == "--cacert") {
    std::string why = yd::trustCertificates(argv[argc - 1]);
    if (!why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 2;
    }
    argc -= 2;
  }
  // An option this program does not know would otherwise become the folder
  // that the update writes into.
  bool option = false;
  for (int i = 1; i < argc; ++i) option = option || argv[i][0] == '-';
  if (argc < 4 || argc > 5 || option) {
    std::fputs(usage, stderr);
    return 2;
  }
  yd::server = argv[1];
  yd::manifestKey = "";
  yd::parallelDownloads = yd::http2Downloads = std::stoul(argv[3]);
  yd::say = [](const std::string&) {};
  using clock = std::chrono::steady_clock;
  clock::time_point first{}, last{};
  double firstPct = 0;
  yd::progress = [&](const std::string&, double pct) {
    if (pct > 0 && first == clock::time_point{}) {
      first = clock::now();
      firstPct = pct;
    }
    if (pct >= 100 && last == clock::time_point{}) last = clock::now();
  };
  uint64_t total = 0;
  try {
    if (argc > 4) yd::downloadBudget.setRate(yd::parseRate(argv[4]));
    yd::Manifest man;
    yd::prepare(argv[2], /*test=*/true, /*selfUpdating=*/false, &man);
    for (const yd::Blob& b : man.Blobs) total += uint64_t(b.Size);
  } catch (const yd::failure& f) {
    std::fprintf(stderr, "%s\n", f.what());
    return 1;
  }
  std::printf("fetched %.0f %.3f\n", double(total) * (100 - firstPct) / 100,
              std::chrono::duration<double>(last - first).count());
  return 0;
}
