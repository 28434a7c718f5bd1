// Encoding on many threads writes exactly what one thread writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "core/storage/chunk_cut.h"
#include "core/tools/publish.h"
#include "temp_dir.h"

namespace yd {
namespace {

using testing::plant;
using testing::slurp;
using testing::tempDir;

// Text of a few words, then noise, then text again, from a fixed generator
// (linear congruential, so that it is easy to make elsewhere too); 1.5 MB,
// beyond the 1 MiB that publish reads at a time.
std::string mixedInput() {
  const char* const words[] = {"realm ", "patch ", "chunk ", "blob ", "yarrowdune ", "build ", "launcher ", "mirror\n"};
  uint32_t x = 1;
  auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  std::string s;
  auto text = [&](size_t n) {
    size_t end = s.size() + n;
    while (s.size() < end) s += words[(next() >> 16) % 8];
    s.resize(end);
  };
  text(600 * 1024);
  for (size_t i = 0; i < 400 * 1024; ++i) s += char(next() >> 24);
  text(500 * 1024);
  return s;
}

std::string noise(size_t n) {
  std::mt19937 rng(11);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng() & 0xff);
  return s;
}

std::map<std::string, std::string> filesOf(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).generic_string()] = slurp(e.path().string());
  return out;
}

TEST(PublishJobs, AnyNumberOfJobsWritesTheTreeOneJobWrites) {
  tempDir in;
  const std::map<std::string, std::string> blobs = {
      {"empty.bin", ""},
      {"one-chunk.txt", std::string(3000, 'a')},
      {"exactly-max.bin", noise(chunkMaxSize)},
      {"noise.bin", noise(700 * 1024)},                      // 'N' chunks
      {"text.txt", mixedInput().substr(0, 600 * 1024)},     // 'Z' chunks
      {"mixed.bin", mixedInput()},
  };
  plant(in.at("build.config"), "root = 00112233445566778899aabbccddeeff\n");
  plant(in.at("game.exe"), "MZ game");
  publishRequest q;
  q.buildConfig = in.at("build.config");
  q.exe = in.at("game.exe");
  for (const auto& [name, bytes] : blobs) {
    plant(in.at(name), bytes);
    q.blobs.push_back({in.at(name), ""});
  }
  std::map<std::string, std::string> serial;
  for (unsigned jobs : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    q.out = in.at("tree-" + std::to_string(jobs));
    q.jobs = jobs;
    publishResult r = publish(q);
    ASSERT_EQ(r.blobs.size(), blobs.size());
    std::map<std::string, std::string> files = filesOf(q.out);
    if (jobs == 1) {
      serial = files;
      // The format itself: what the encoder has always made of this input.
      bool found = false;
      for (const publishedBlob& b : r.blobs)
        if (b.name == "mixed.bin") {
          found = true;
          EXPECT_EQ(b.ekey, "49fb29b7df75d28139f85165c6d1d5e1");
          EXPECT_EQ(b.size, 537784);
          EXPECT_EQ(b.sha256, "ea6b2a8a645e8fdfdb1a83e47dc704c92cdb31895e8ed6465506a01e4c739d1c");
        }
      EXPECT_TRUE(found);
      continue;
    }
    ASSERT_EQ(files.size(), serial.size());
    for (const auto& [path, bytes] : serial) {
      auto it = files.find(path);
      ASSERT_NE(it, files.end()) << path;
      EXPECT_TRUE(it->second == bytes) << path << " differs";
    }
  }
}

}  // namespace
}  // namespace yd
