// Publishing and verifying large blobs in bounded memory: a 1 GiB file is
// encoded in one pass of chunks cut where the content says and read back
// through the checker; the peak resident size stays far below the file's
// size. In the same run, the same file through the encoder of fixed 256 KiB
// chunks that publish used before, for the cost of the content-defined cuts.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/storage/blte.h"
#include "core/tools/publish.h"
#include "platform/files.h"
#include "platform/tree_dir.h"

namespace {

const std::string folder = (std::filesystem::temp_directory_path() / "yd-publish-bench").string();

// Half text-like, half noise, so that both chunk encodings occur.
void makeSource(const std::string& path, size_t mib) {
  yd::tempFile t(path, yd::fileMode::data);
  std::string piece(1 << 20, '\0');
  uint32_t x = 1;
  for (size_t m = 0; m < mib; ++m) {
    for (size_t i = 0; i < piece.size(); ++i) {
      x = x * 1664525u + 1013904223u;
      piece[i] = m % 2 ? char(x >> 24) : "yarrowdune patch "[i % 17];
    }
    t.write(piece);
  }
  t.commit();
}

double peakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024;  // kilobytes on Linux
}

void publishLargeBlob(benchmark::State& state) {
  const size_t mib = size_t(state.range(0));
  std::filesystem::create_directories(folder);
  std::string source = folder + "/source.bin";
  makeSource(source, mib);
  yd::publishedBlob blob;
  const yd::treeFolder data = yd::treeFolder::openRoot(folder, "publish").make("data");
  for (auto _ : state) blob = yd::publishBlobFile(source, data);
  std::string path = folder + "/data/" + blob.ekey.substr(0, 2) + "/" + blob.ekey.substr(2, 2) + "/" + blob.ekey;
  yd::inputFile in(path);
  yd::blteCheck check = yd::checkBlte(in, 0, in.size());
  if (!check.problem.empty()) state.SkipWithError(check.problem.c_str());
  state.counters["peak_MiB"] = peakMiB();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mib) << 20);
  std::filesystem::remove_all(folder);
}
BENCHMARK(publishLargeBlob)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

// The earlier encoder: fixed 256 KiB chunks, a pass for the table and a pass
// that writes.
void publishFixedChunks(benchmark::State& state) {
  const size_t mib = size_t(state.range(0));
  std::filesystem::create_directories(folder);
  std::string source = folder + "/source.bin";
  makeSource(source, mib);
  for (auto _ : state) {
    yd::inputFile in(source);
    auto eachChunk = [&](auto&& use) {
      for (uint64_t at = 0; at < in.size(); at += yd::blteChunkSize) {
        std::string plain = in.readAt(at, size_t(std::min<uint64_t>(yd::blteChunkSize, in.size() - at)));
        use(yd::encodeChunk(plain), plain.size());
      }
    };
    std::vector<yd::blteChunkInfo> table;
    eachChunk([&](const std::string& c, size_t plain) { table.push_back(yd::chunkInfo(c, plain)); });
    yd::tempFile t(folder + "/fixed.blte", yd::fileMode::data);
    t.write(yd::blteHeader(table));
    eachChunk([&](const std::string& c, size_t) { t.write(c); });
    t.commit();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mib) << 20);
  std::filesystem::remove_all(folder);
}
BENCHMARK(publishFixedChunks)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
