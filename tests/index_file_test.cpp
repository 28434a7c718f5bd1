/*
 * Checks how index files are read, changed and written, against a small worked file whose bytes
 * are spelled out. A file holds the header size H and a hash, the header block at offset 8, then
 * at P the entries' length L and their hash, and the entries from P + 8. Each entry is a 9-byte
 * key and a 9-byte value. Most tests build raw bytes with indexFile, read them through planted,
 * and compare the records or the bytes written back.
 */
#include "core/storage/index_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/base/md5.h"
#include "temp_dir.h"

namespace yd {
namespace {
using namespace yd::testing;

// In a file this block starts at offset 8, so its bytes 04 05 09 1e land at offsets 12 to 15, the
// ones the refusal test damages one at a time.
const std::string workedHeader = fromHex("000000000405091e0000000000000000");
const std::string key0 = fromHex("000102030405060708");
// Five big-endian bytes of location, then four little-endian bytes of size: archive 5, offset
// 0x1234, size 130. value1 is archive 5, offset 0x2000, size 100.
const std::string value0 = fromHex("014000123482000000");
const std::string key1 = fromHex("010102030405060708");
const std::string value1 = fromHex("014000200064000000");

std::string entry(const std::string& key, const std::string& value) { return key + value; }

// A file as the client might hold it: a header block of h bytes (h >= 8) with
// the required widths, `entries` at P, L announced as
// `length` (default: all entries), and `size` bytes in all. Hashes stay zero:
// reading does not test them.
std::string indexFile(uint32_t h, const std::vector<std::string>& entries, int64_t length = -1,
                      size_t size = idxFileSize) {
  // P is the header's end, 8 + h, rounded up to 16: h = 24 gives 32, h = 25 gives 48.
  size_t pad = (h + 23) & ~size_t(15);
  std::string body;
  for (const auto& e : entries) body += e;
  // Built large enough for every part first, so the writes below stay in range even when the
  // caller wants a short file; the final resize then cuts it.
  std::string f(std::max(size, pad + 8 + body.size()), '\0');
  storeLE32(f, 0, h);
  // The worked header block, then filler that must be carried over.
  for (uint32_t i = 0; i < h; ++i) f[8 + i] = i < 16 ? workedHeader[i] : char(0xA0 + i);
  storeLE32(f, pad, length < 0 ? uint32_t(body.size()) : uint32_t(length));
  f.replace(pad + 8, body.size(), body);
  f.resize(size);
  return f;
}

// Distinct, well-spread 16-byte keys.
std::string keyNumber(int i) {
  md5 h;
  h.update(std::to_string(i));
  return h.digest();
}

// The default name matters: readIndex puts the file's name in its messages, and several tests
// compare them whole.
index planted(const tempDir& d, const std::string& file, const std::string& name = "0300000012.idx") {
  plant(d.at(name), file);
  return readIndex(d.at(name));
}

TEST(IndexFile, WritesTheWorkedFileByteForByte) {
  index x{workedHeader, 32, {}, ""};
  x.records.put(key0, value0);
  std::string expected(idxFileSize, '\0');
  // H = 16 in little-endian, followed by the header's hash. Adding a record later leaves these
  // eight bytes alone, while L goes from 0x12 (18) to 0x24 (36) and the entries' hash changes with
  // it.
  expected.replace(0, 8, fromHex("10000000189fb2ee"));
  expected.replace(8, 16, workedHeader);
  expected.replace(32, 8, fromHex("120000002a9bdbb6"));
  expected.replace(40, 18, entry(key0, value0));
  EXPECT_EQ(toHex(x.bytes()), toHex(expected));

  x.records.put(key1, value1);
  expected.replace(32, 8, fromHex("24000000468e2ef5"));
  expected.replace(58, 18, entry(key1, value1));
  EXPECT_EQ(toHex(x.bytes()), toHex(expected));
}

TEST(IndexFile, WritesAnEmptyIndexWithZeroLengthAndHash) {
  index x{workedHeader, 32, {}, ""};
  std::string out = x.bytes();
  ASSERT_EQ(out.size(), idxFileSize);
  EXPECT_EQ(loadLE32(out, 32), 0u);
  EXPECT_EQ(loadLE32(out, 36), 0u);
  EXPECT_EQ(out.find_first_not_of('\0', 40), std::string::npos);
}

TEST(IndexFile, PlacesTheEntriesAfterTheHeaderRoundedToSixteen) {
  tempDir d;
  // Pairs of H and the expected P. H = 8 is the smallest header that still covers the format bytes
  // at offsets 12 to 15; 24 and 25 lie on either side of a rounding step.
  const std::pair<uint32_t, uint64_t> cases[] = {{8, 16}, {16, 32}, {24, 32}, {25, 48}, {40, 48}};
  for (auto [h, pad] : cases) {
    index x = planted(d, indexFile(h, {entry(key0, value0)}));
    EXPECT_EQ(x.pad, pad) << "H " << h;
    EXPECT_EQ(x.header, indexFile(h, {}).substr(8, h)) << "H " << h;
    EXPECT_EQ(x.records.asMap(), (std::map<std::string, std::string>{{key0, value0}})) << "H " << h;
    // Written back, the header and the entries keep their places.
    std::string out = x.bytes();
    EXPECT_EQ(out.substr(8, h), x.header) << "H " << h;
    EXPECT_EQ(out.substr(pad + 8, 18), entry(key0, value0)) << "H " << h;
  }
}

TEST(IndexFile, IgnoresAnIncompleteTrailingEntry) {
  tempDir d;
  std::string third = entry(fromHex("020000000000000000"), value1);
  // L = 40 covers two entries of 18 bytes and 4 bytes of the third, which must be dropped although
  // the file holds it whole.
  index x = planted(d, indexFile(16, {entry(key0, value0), entry(key1, value1), third}, 40));
  EXPECT_EQ(x.records.asMap(), (std::map<std::string, std::string>{{key0, value0}, {key1, value1}}));
}

TEST(IndexFile, KeepsTheLastOfADuplicatedKey) {
  tempDir d;
  index x = planted(d, indexFile(16, {entry(key0, value0), entry(key1, value1), entry(key0, value1)}));
  EXPECT_EQ(x.records.asMap(), (std::map<std::string, std::string>{{key0, value1}, {key1, value1}}));
  std::string out = x.bytes();
  // Two entries of 18 bytes remain, so the duplicate is gone from the written file too.
  EXPECT_EQ(loadLE32(out, 32), 36u);
  EXPECT_EQ(out.substr(40, 36), entry(key0, value1) + entry(key1, value1));
}

TEST(IndexFile, SortsKeysAsUnsignedBytes) {
  // Compared as signed chars, 0x80 would be negative and sort before 0x7f.
  std::string low = fromHex("7fffffffffffffffff"), high = fromHex("800000000000000000");
  index x{workedHeader, 32, {}, ""};
  x.records.put(high, value0);
  x.records.put(low, value1);
  std::string out = x.bytes();
  EXPECT_EQ(out.substr(40, 9), low);
  EXPECT_EQ(out.substr(58, 9), high);
}

TEST(IndexFile, RoundTripsASoundFileUnchanged) {
  tempDir d;
  // A 25-byte header has filler past the first 16 bytes, so losing or resetting those extra bytes
  // would show here.
  index original{indexFile(25, {}).substr(8, 25), 48, {}, ""};
  for (int i = 0; i < 300; ++i) original.set(keyNumber(i), uint32_t(i % 7), uint32_t(i * 1000), 130);
  std::string file = original.bytes();
  index again = planted(d, file);
  EXPECT_EQ(again.header, original.header);
  EXPECT_EQ(again.pad, 48u);
  EXPECT_EQ(again.records, original.records);
  EXPECT_EQ(again.bytes(), file);
}

TEST(IndexFile, RewritesAnUnsortedFileSortedWithFreshHashes) {
  tempDir d;
  index x = planted(d, indexFile(16, {entry(key1, value1), entry(key0, value0)}));
  std::string out = x.bytes();
  // The input's hashes were zero. Same header and records as the worked file, so the same two
  // hashes must come out, whatever order the entries were read in.
  EXPECT_EQ(out.substr(4, 4), fromHex("189fb2ee"));
  EXPECT_EQ(out.substr(32, 8), fromHex("24000000468e2ef5"));
  EXPECT_EQ(out.substr(40, 36), entry(key0, value0) + entry(key1, value1));
}

TEST(IndexFile, RefusesUnreadableForeignAndShortFiles) {
  tempDir d;
  const std::string missing = "missing 0300000012.idx (the client storage is incomplete; run a repair or restore)";
  const std::string foreign = "unexpected index format in 0300000012.idx";
  const std::string truncated =
      "truncated index file 0300000012.idx (the client storage is incomplete; run a repair or restore)";
  // Changes one byte of an otherwise acceptable file of full size, so only the format check can
  // refuse it.
  auto damaged = [](size_t at, char v) {
    std::string f = indexFile(16, {});
    f[at] = v;
    return f;
  };
  std::string oneEntry = entry(key0, value0);
  // With H = 7 the block ends at offset 14. Setting offset 15 by hand makes all four format bytes
  // right, so the refusal can only come from the header being too short.
  std::string shortHeader = indexFile(7, {});
  shortHeader[15] = 30;
  // With H = 16, L fills offsets 32 to 35, the hash 36 to 39, and entries start at 40. Cutting at
  // 35, 39 and 57 bytes therefore removes the last byte of L, of the hash and of the single entry
  // (40 + 18 = 58).
  const std::pair<std::string, std::string> cases[] = {
      {damaged(12, 8), foreign},
      {damaged(13, 4), foreign},
      {damaged(14, 16), foreign},
      {damaged(15, 32), foreign},
      {indexFile(16, {}).substr(0, 15), truncated},
      {indexFile(16, {}, -1, 35), truncated},            // L itself is cut off
      {indexFile(16, {}, -1, 39), truncated},            // the entries hash is cut off
      {indexFile(16, {oneEntry}, -1, 57), truncated},    // one byte of the entry missing
      {indexFile(16, {}, idxFileSize - 39), truncated},  // announces one byte more than the file holds
      {indexFile(0x200000, {}, 0, 64), truncated},       // P far beyond the end
      {shortHeader, truncated},                          // format bytes right, but outside the header block
  };
  for (const auto& [file, message] : cases) {
    try {
      planted(d, file);
      ADD_FAILURE() << "accepted a file of " << file.size() << " bytes; expected " << message;
    } catch (const failure& f) {
      EXPECT_EQ(f.what(), message) << "file of " << file.size() << " bytes";
    }
  }
  // Absence and a folder in the file's place are both "missing".
  std::filesystem::create_directories(d.at("folder", "0300000012.idx"));
  for (const std::string& path : {d.at("nowhere", "0300000012.idx"), d.at("folder", "0300000012.idx")}) {
    try {
      readIndex(path);
      ADD_FAILURE() << "read " << path;
    } catch (const failure& f) {
      EXPECT_EQ(f.what(), missing) << path;
    }
  }
}

TEST(IndexFile, SetStoresTheBigEndianLocationAndTheLittleEndianSize) {
  index x{workedHeader, 32, {}, ""};
  EXPECT_EQ(x.maxArchive(), 0u);
  // The location is archive * 2^30 + offset: 5 * 2^30 + 0x1234 = 0x0140001234, the first five
  // bytes of value0. Only the first 9 of the 16 key bytes are kept.
  x.set(fromHex("000102030405060708090a0b0c0d0e0f"), 5, 0x1234, 130);
  EXPECT_EQ(x.records.asMap(), (std::map<std::string, std::string>{{key0, value0}}));
  EXPECT_EQ(x.maxArchive(), 5u);
  // The same first 9 bytes replace the record; the widest location survives.
  x.set(key0 + "tail", 1023, 0x3FFFFFFF, 0xFFFFFFFF);
  EXPECT_EQ(x.records.size(), 1u);
  EXPECT_EQ(x.records.at(key0), fromHex("ffffffffffffffffff"));
  EXPECT_EQ(x.maxArchive(), 1023u);
  // A lower archive added later must not bring the maximum down.
  x.set(key1, 17, 0, 30);
  EXPECT_EQ(x.maxArchive(), 1023u);
}

TEST(IndexFile, BucketFoldsTheXorOfTheKeysHalves) {
  // The first nine bytes are XORed together, then the result's two hex digits are XORed. For 00 to
  // 08 the first step gives 08, and 0 ^ 8 = 8; ff ^ ff gives 0.
  const std::pair<std::string, int> cases[] = {
      {"000102030405060708ffff", 8},  // bytes after the ninth do not count
      {"a50000000000000000", 15},     // 0x0A ^ 0x05
      {"000000000000000000", 0},     {"ff00000000000000ff", 0}, {"f00000000000000000", 15},
  };
  for (const auto& [key, b] : cases) EXPECT_EQ(bucket(fromHex(key)), b) << key;
}

TEST(IndexFile, NamesFilesByBucketAndVersionInHex) {
  // Two hex digits of bucket, then eight of version: 18 is 0x12.
  EXPECT_EQ(idxName(3, 18), "0300000012.idx");
  EXPECT_EQ(idxName(10, 0x2F), "0a0000002f.idx");
  EXPECT_EQ(idxName(15, 0xFFFFFFFF), "0fffffffff.idx");
}

TEST(IndexFile, FillsAWholeFileAndRefusesOneRecordMore) {
  tempDir d;
  index x = planted(d, indexFile(16, {}));
  ASSERT_EQ(x.capacity(), 61892u);
  // Counts records rather than calls, so two keys sharing their first 9 bytes could not leave the
  // index short of full.
  for (int i = 0; x.records.size() < 61892; ++i) x.set(keyNumber(i), 1, uint32_t(i), 30);
  ASSERT_TRUE(x.fits());
  std::string full = x.bytes();
  EXPECT_EQ(full.size(), idxFileSize);
  EXPECT_EQ(loadLE32(full, 32), 61892u * 18);
  EXPECT_EQ(full.find_first_not_of('\0', 40 + 61892 * 18), std::string::npos);

  // The loop numbers its keys from 0, so -1 gives a new key and not a replacement, which would
  // still fit.
  x.set(keyNumber(-1), 1, 0, 30);
  EXPECT_FALSE(x.fits());
  try {
    x.bytes();
    ADD_FAILURE() << "wrote an index of " << x.records.size() << " records";
  } catch (const failure& f) {
    EXPECT_STREQ(f.what(), "index 0300000012.idx is full: 61893 records, room for 61892");
  }
}

TEST(IndexFile, ALargerHeaderLeavesRoomForFewerRecords) {
  index x{std::string(25, 'h'), 48, {}, "x.idx"};
  EXPECT_EQ(x.capacity(), (idxFileSize - 48 - 8) / 18);
  // A header so long that not even the entries block fits is never written.
  index huge{std::string(idxFileSize, 'h'), (idxFileSize + 23) & ~size_t(15), {}, "y.idx"};
  EXPECT_EQ(huge.capacity(), 0u);
  EXPECT_FALSE(huge.fits());
  EXPECT_THROW(huge.bytes(), failure);
}

}  // namespace
}  // namespace yd
