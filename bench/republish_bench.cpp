// Publishing a 200 MB build, then the same build again unchanged: the second
// publish finds every input in the tree's input cache and encodes nothing.
// Both are timed in the same run; the second must take at most 0.3x the first.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/tools/publish.h"
#include "platform/files.h"

namespace {

const std::string folder = (std::filesystem::temp_directory_path() / "yd-republish-bench").string();

// Alternating text-like and noise megabytes, as a realm's art and texts are.
void makeSource(const std::string& path, size_t mib, uint32_t seed) {
  yd::tempFile t(path, yd::fileMode::data);
  std::string piece(1 << 20, '\0');
  uint32_t x = seed;
  for (size_t m = 0; m < mib; ++m) {
    for (size_t i = 0; i < piece.size(); ++i) {
      x = x * 1664525u + 1013904223u;
      piece[i] = m % 2 ? char(x >> 24) : "yarrowdune patch "[(i + seed) % 17];
    }
    t.write(piece);
  }
  t.commit();
}

double secondsOf(const yd::publishRequest& q) {
  auto start = std::chrono::steady_clock::now();
  yd::publish(q);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void republishUnchanged(benchmark::State& state) {
  const size_t files = 4, mib = size_t(state.range(0)) / files;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + "/in");
  yd::publishRequest q;
  q.out = folder + "/site";
  q.cache = folder + "/input-cache.txt";
  q.buildConfig = folder + "/in/build.config";
  yd::writeFile(q.buildConfig, "root = bench\n");
  q.exe = folder + "/in/game.exe";
  yd::writeFile(q.exe, "MZ bench");
  for (size_t n = 0; n < files; ++n) {
    std::string path = folder + "/in/part" + std::to_string(n) + ".bin";
    makeSource(path, mib, uint32_t(n + 1));
    q.blobs.push_back({path, ""});
  }
  double first = 0, again = 0;
  for (auto _ : state) {
    first = secondsOf(q);
    again = secondsOf(q);
  }
  state.counters["first_s"] = first;
  state.counters["unchanged_s"] = again;
  state.counters["ratio"] = again / first;
  if (again > 0.3 * first) state.SkipWithError("the unchanged publish took more than 0.3x the first");
  std::filesystem::remove_all(folder);
}
BENCHMARK(republishUnchanged)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
