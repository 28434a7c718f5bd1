// Costs of writing index files: the per-entry hash, the hash over large
// buffers, and producing and storing one full index. And the digests of
// downloads: libgcrypt's MD5 (streamed, and in one call for small pieces)
// and SHA-256, in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/base/md5.h"
#include "core/base/sha256.h"
#include "core/storage/index_file.h"
#include "core/storage/lookup3.h"
#include "platform/files.h"

namespace {

std::string filler(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 131 + 7);
  return s;
}

// One index entry: the index writer chains one call per record.
void hashEntries(benchmark::State& state) {
  std::string entry = filler(yd::idxEntrySize);
  uint32_t pc = 0, pb = 0;
  for (auto _ : state) {
    std::tie(pc, pb) = yd::hashlittle2(entry, pc, pb);
    benchmark::DoNotOptimize(pc);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(entry.size()));
}
BENCHMARK(hashEntries);

void hashMebibyte(benchmark::State& state) {
  std::string data = filler(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(yd::hashlittle2(data, 0, 0));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}
BENCHMARK(hashMebibyte);

// One blob's worth of pieces as a download delivers them (64 KiB reads).
template <class Digest>
void digestMebibyte(benchmark::State& state) {
  std::string data = filler(1 << 20);
  for (auto _ : state) {
    Digest h;
    for (size_t at = 0; at < data.size(); at += 65536) h.update(std::string_view(data).substr(at, 65536));
    benchmark::DoNotOptimize(h.digest());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}
BENCHMARK(digestMebibyte<yd::md5>)->Name("md5Mebibyte/libgcrypt");
BENCHMARK(digestMebibyte<yd::sha256>)->Name("sha256Mebibyte/libgcrypt");

// Many small digests: a chunk table's entries, an index's keys.
template <class Digest>
void digestSmall(benchmark::State& state) {
  std::string data = filler(64);
  for (auto _ : state) {
    Digest h;
    h.update(data);
    benchmark::DoNotOptimize(h.digest());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(digestSmall<yd::md5>)->Name("md5Small/libgcrypt");

void md5sumSmall(benchmark::State& state) {
  std::string data = filler(64);
  for (auto _ : state) benchmark::DoNotOptimize(yd::md5sum(data));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(md5sumSmall)->Name("md5Small/oneCall");

yd::index fullIndex() {
  yd::index x{std::string("\0\0\0\0\x04\x05\x09\x1e\0\0\0\0\0\0\0\0", 16), 32, {}, "bench.idx"};
  for (uint32_t i = 0; x.records.size() < x.capacity(); ++i) {
    yd::md5 h;
    h.update(std::to_string(i));
    x.set(h.digest(), 1, i * 64, 64);
  }
  return x;
}

void fullIndexBytes(benchmark::State& state) {
  yd::index x = fullIndex();
  for (auto _ : state) benchmark::DoNotOptimize(x.bytes());
  state.SetItemsProcessed(state.iterations() * int64_t(x.records.size()));
  state.SetBytesProcessed(state.iterations() * int64_t(yd::idxFileSize));
}
BENCHMARK(fullIndexBytes)->Unit(benchmark::kMillisecond);

void fullIndexWrite(benchmark::State& state) {
  yd::index x = fullIndex();
  auto dir = std::filesystem::temp_directory_path() / "yd-hash-bench";
  std::filesystem::create_directories(dir);
  std::string path = (dir / "0100000001.idx").string();
  for (auto _ : state) yd::writeFile(path, x.bytes());
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * int64_t(x.records.size()));
  state.SetBytesProcessed(state.iterations() * int64_t(yd::idxFileSize));
}
BENCHMARK(fullIndexWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
