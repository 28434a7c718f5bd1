// Reads one URL over the launcher's HTTP client on several threads at once,
// half of them slower than the link, and checks every body against a file:
// transfers whose readers fall behind pause and go on while the others on the
// same connection carry on. Every piece handed over holds 1 to
// httpChunkSize bytes, also when the reads queued behind a slow reader are
// joined.
//
// usage: slow_reader URL CA_FILE EXPECTED_FILE; prints "http2" or "http1"
// and exits 0 when every body was whole.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/base/failure.h"
#include "platform/files.h"
#include "platform/http.h"

int main(int argc, char** argv) {
  const char* usage = "usage: slow_reader URL CA_FILE EXPECTED_FILE\n";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usage, stdout);
    return 0;
  }
  bool option = false;
  for (int i = 1; i < argc; ++i) option = option || argv[i][0] == '-';
  if (argc != 4 || option) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::string why = yd::trustCertificates(argv[2]);
  if (!why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 2;
  }
  const std::string want = yd::readFile(argv[3]);
  std::vector<std::thread> readers;
  std::atomic<int> whole{0}, http2{0}, misfit{0};
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&, r] {
      std::string got;
      std::string err = yd::httpGet(
          argv[1], std::chrono::seconds(60),
          [&](const yd::httpHead& h) {
            if (h.http2) ++http2;
            return h.status == 200;
          },
          [&](std::string_view chunk) {
            if (r % 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (chunk.empty() || chunk.size() > yd::httpChunkSize) ++misfit;
            got.append(chunk);
          });
      if (err.empty() && got == want) ++whole;
      else std::fprintf(stderr, "reader %d: '%s', %zu of %zu bytes\n", r, err.c_str(), got.size(), want.size());
    });
  for (auto& t : readers) t.join();
  std::puts(http2 == 4 ? "http2" : http2 == 0 ? "http1" : "mixed");
  if (misfit) std::fprintf(stderr, "%d pieces empty or larger than one read\n", misfit.load());
  return whole == 4 && !misfit ? 0 : 1;
}
