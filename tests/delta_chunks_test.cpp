// The parts of a delta update that need no client: where publish cuts
// chunks, what it names as a blob's base, and reading range answers.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/base/hex.h"
#include "core/server/byte_ranges.h"
#include "core/storage/blte.h"
#include "core/storage/blte_table.h"
#include "core/storage/chunk_cut.h"
#include "core/tools/publish.h"
#include "temp_dir.h"

namespace yd {
namespace {

// Xorshift bytes that depend only on n and seed, so the cuts and chunk counts below come out the
// same on every run. A state of zero would stay zero and yield only zero bytes; the seeds used
// here do not lead to one.
std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 7;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = char(x >> 8);
  }
  return s;
}

std::vector<std::string> cutAll(std::string_view data) {
  std::vector<std::string> chunks;
  // Each cut is sought in everything that is left, and the chunks joined give the data back. The
  // loop ends only because a cut takes at least one byte.
  while (!data.empty()) {
    size_t n = nextChunkCut(data);
    chunks.emplace_back(data.substr(0, n));
    data.remove_prefix(n);
  }
  return chunks;
}

TEST(ChunkCut, EditsMoveOnlyTheCutsNearThemAndSizesStayBounded) {
  const std::string before = noise(3 << 20, 1);
  std::string after = before;
  // The order matters for the offsets: the overwrite counts in the text already 1024 bytes longer,
  // so it hits what was byte 1998976 of the original. Erasing last shifts both edits down by 10,
  // to 999990 and 1999990.
  after.insert(1000000, noise(1024, 2));         // an insertion
  after.replace(2000000, 4096, noise(4096, 3));  // an overwrite
  after.erase(0, 10);                            // the start moves
  std::vector<std::string> a = cutAll(before), b = cutAll(after);
  // Chunks are looked up by content, not position, so one that merely moved still counts as old.
  std::set<std::string> old(a.begin(), a.end());
  size_t fresh = 0;
  for (size_t k = 0; k < b.size(); ++k) {
    fresh += old.count(b[k]) ? 0 : 1;
    EXPECT_LE(b[k].size(), chunkMaxSize);
    // The last chunk is whatever remains and may be shorter than the minimum.
    if (k + 1 < b.size()) {
      EXPECT_GE(b[k].size(), chunkMinSize);
    }
  }
  EXPECT_LE(fresh, 8u) << "of " << b.size();
  // About the average size: a table entry per 16 KiB or so.
  EXPECT_GT(a.size(), (3u << 20) / (2 * chunkAverageSize));
  // With an average of 16 KiB, 3 MiB must give more than 96 and fewer than 384 chunks.
  EXPECT_LT(a.size(), (3u << 20) / (chunkAverageSize / 2));
}

TEST(PublishDelta, TheNextBuildsBlobSharesItsUneditedChunksAndNamesTheBlobBefore) {
  testing::tempDir in, out;
  testing::plant(in.at("build.config"), "# Build Configuration\n");
  testing::plant(in.at("game.exe"), "MZ game");
  std::string plain = noise(1 << 20, 5);
  // Both builds go to the same output folder under the same blob name, so the second publish can
  // find the first one's blob there.
  auto publishAs = [&](const std::string& bytes) {
    testing::plant(in.at("patch.bin"), bytes);
    publishRequest q;
    q.out = out.str();
    q.buildConfig = in.at("build.config");
    q.blobs = {{in.at("patch.bin"), "Patch"}};
    q.exe = in.at("game.exe");
    return publish(q);
  };
  publishResult first = publishAs(plain);
  EXPECT_EQ(nlohmann::json::parse(first.manifest)["blobs"][0].contains("base"), false);
  plain.insert(300000, noise(1024, 6));
  plain.replace(700000, 4096, noise(4096, 7));
  publishResult second = publishAs(plain);
  // Equal keys would mean one and the same blob, and the comparisons below would prove nothing.
  ASSERT_NE(second.blobs[0].ekey, first.blobs[0].ekey);
  EXPECT_EQ(nlohmann::json::parse(second.manifest)["blobs"][0]["base"], first.blobs[0].ekey);

  auto tableOf = [&](const publishedBlob& b) {
    std::string blob = testing::slurp(out.at("tpr", "wow", "data", b.ekey.substr(0, 2), b.ekey.substr(2, 2), b.ekey));
    auto hs = blteHeaderSize(blob);
    auto t = readBlteTable(blob.substr(0, *hs), fromHex(b.ekey), blob.size());
    EXPECT_TRUE(t.has_value());
    // An ASSERT cannot be used in a lambda that returns a value, so a table that fails to read is
    // reported above and an empty one is returned.
    return t.value_or(blteTable{});
  };
  blteTable a = tableOf(first.blobs[0]), b = tableOf(second.blobs[0]);
  std::set<std::pair<uint32_t, std::string>> old;
  for (auto& c : a.chunks) old.insert({c.size, c.md5});
  size_t fresh = 0;
  for (auto& c : b.chunks) fresh += old.count({c.size, c.md5}) ? 0 : 1;
  EXPECT_LE(fresh, 5u) << "of " << b.chunks.size();
  // Guards the check above: a blob cut into a handful of chunks could pass it without sharing any.
  EXPECT_GT(b.chunks.size(), 30u);
}

TEST(ByteRanges, ContentRangeAndTheRangeLine) {
  struct sample {
    const char* value;
    bool ok;
    uint64_t from, to;
  };
  // The header's last byte is inclusive and the span's end is exclusive, so 0-99 becomes 0 to 100.
  // With 1000 bytes the last valid position is 999, which is why 0-1000 is refused.
  const sample cases[] = {
      {"bytes 0-99/1000", true, 0, 100},   {" bytes 10-10/1000", true, 10, 11}, {"BYTES 0-999/1000", true, 0, 1000},
      {"bytes 0-1000/1000", false, 0, 0},  {"bytes 0-9/999", false, 0, 0},     {"bytes 9-0/1000", false, 0, 0},
      {"bytes */1000", false, 0, 0},       {"bytes 0-9/*", false, 0, 0},        {"items 0-9/1000", false, 0, 0},
      {"bytes -1-9/1000", false, 0, 0},
  };
  for (const sample& s : cases) {
    auto span = contentRangeSpan(s.value, 1000);
    ASSERT_EQ(span.has_value(), s.ok) << s.value;
    if (span) {
      EXPECT_EQ(std::make_pair(span->from, span->to), std::make_pair(s.from, s.to)) << s.value;
    }
  }
  // The same conversion backwards: the one-byte span 200 to 201 is written 200-200.
  EXPECT_EQ(rangeHeader({{0, 100}, {200, 201}}), "Range: bytes=0-99,200-200");
  EXPECT_EQ(byterangesBoundary("multipart/byteranges; boundary=3d6b6a416f9b5"), "3d6b6a416f9b5");
  EXPECT_EQ(byterangesBoundary("Multipart/ByteRanges;charset=x; boundary=\"a b\""), "a b");
  EXPECT_EQ(byterangesBoundary("application/octet-stream"), "");
}

TEST(ByteRanges, AMultipartBodyReadsTheSameHoweverItIsSplit) {
  const std::string file = noise(5000, 9);
  const std::string b = "THIS_STRING_SEPARATES";
  auto part = [&](uint64_t from, uint64_t to) {
    return "\r\n--" + b + "\r\nContent-Type: application/octet-stream\r\nContent-range: bytes " +
           std::to_string(from) + "-" + std::to_string(to - 1) + "/5000\r\n\r\n" + file.substr(from, to - from);
  };
  const std::string body = part(0, 300) + part(1000, 1001) + part(4000, 5000) + "\r\n--" + b + "--\r\n";
  // Steps of 7 put the split inside delimiters, header lines and data in turn; at 0 the first feed
  // is empty.
  for (size_t split = 0; split <= body.size(); split += 7) {
    std::map<uint64_t, std::string> got;
    uint64_t key = 0, next = UINT64_MAX;  // pieces that follow on belong to one span
    byterangesReader r(b, 5000, [&](uint64_t at, std::string_view bytes) {
      // A piece that starts where the last one ended joins its span: after 120 bytes at 0, a piece
      // at 120 is appended under key 0, while one at 1000 opens a new key. This relies on the
      // parts having gaps between them, as adjacent ones would merge.
      if (at != next) key = at;
      got[key].append(bytes);
      next = at + bytes.size();
    });
    ASSERT_TRUE(r.feed(std::string_view(body).substr(0, split))) << split;
    ASSERT_TRUE(r.feed(std::string_view(body).substr(split))) << split;
    EXPECT_TRUE(r.finished());
    EXPECT_EQ(got, (std::map<uint64_t, std::string>{{0, file.substr(0, 300)}, {1000, file.substr(1000, 1)},
                                                    {4000, file.substr(4000)}}))
        << split;
  }
  // Parts that name no span of this file, or no span at all, are refused.
  for (const std::string& bad : {"\r\n--" + b + "\r\nContent-Range: bytes 0-9/4999\r\n\r\n0123456789",
                                 "\r\n--" + b + "\r\nContent-Type: text/plain\r\n\r\n0123456789",
                                 std::string(10000, 'x')}) {
    // The bytes are dropped, since only the refusal counts: a total of 4999 instead of 5000, a
    // part without Content-Range, and 10000 bytes with no boundary.
    byterangesReader r(b, 5000, [](uint64_t, std::string_view) {});
    EXPECT_FALSE(r.feed(bad)) << bad.substr(0, 60);
  }
}

}  // namespace
}  // namespace yd
