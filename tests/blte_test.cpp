/*
 * Tests the chunked blob format from both sides. What the encoder writes goes through
 * decodeByHand, a separate decoder that gives back the data or a short reason. The checker reads
 * blobs from files that checkBytes plants: sound ones must give no problem and the same key as
 * blteKey, damaged ones the expected message and position. Inputs come from noise, which does not
 * compress, and prose, which does, so that a test can choose the chunk encoding it gets.
 */
#include "core/storage/blte.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "core/base/bytes.h"
#include "core/base/md5.h"
#include "core/storage/archive_entry.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace yd {
namespace {

// The fixed seed gives the same bytes in each run, so sizes and encodings stay predictable.
std::string noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng() & 0xff);
  return s;
}

std::string prose(size_t n) {
  std::string s;
  while (s.size() < n) s += "the realm's news, chunk by chunk; ";
  s.resize(n);
  return s;
}

std::string digest(std::string_view s) {
  md5 m;
  m.update(s);
  return m.digest();
}

// Decodes a blob by the format's rules alone, so that the encoder is checked
// against the format rather than against its own reader.
std::string decodeByHand(const std::string& blob, std::string& why) {
  // The comma expression stores the reason in `why` and then returns the empty string. As empty
  // data also decodes to "", only `why` tells the two apart.
  if (blob.compare(0, 4, "BLTE") != 0) return why = "magic", "";
  uint32_t hs = loadBE32(blob, 4);
  uint32_t count = loadBE32(blob, 8) & 0xFFFFFF;
  // The header is 12 bytes and 24 for each table entry, so three chunks need 84. The count shares
  // its 32-bit word with the flags byte and is masked to the low 24 bits.
  if (byteAt(blob, 8) != 0x0F || hs != 12 + 24 * count) return why = "header", "";
  std::string out;
  size_t at = hs;
  for (uint32_t i = 0; i < count; ++i) {
    // An entry holds the encoded size, the plain size and the MD5 of the encoded chunk: 4 + 4 + 16
    // bytes. The encoded size and the MD5 include the chunk's leading letter.
    size_t e = 12 + 24 * i;
    uint32_t encoded = loadBE32(blob, e), plain = loadBE32(blob, e + 4);
    std::string chunk = blob.substr(at, encoded);
    if (digest(chunk) != blob.substr(e + 8, 16)) return why = "chunk md5", "";
    std::string body = chunk.substr(1);
    if (chunk[0] == 'Z') {
      std::string inflated(plain, '\0');
      uLongf n = plain;
      if (uncompress(reinterpret_cast<Bytef*>(inflated.data()), &n, reinterpret_cast<const Bytef*>(body.data()),
                     uLong(body.size())) != Z_OK ||
          n != plain) {
        return why = "zlib", "";
      }
      // Compression has to save space: a body that does not shrink belongs in an N chunk.
      if (body.size() >= plain) return why = "Z chunk not smaller", "";
      body = inflated;
    } else if (chunk[0] != 'N' || body.size() != plain) {
      return why = "N chunk", "";
    }
    if (plain > blteChunkSize) return why = "chunk too large", "";
    out += body;
    at += encoded;
  }
  // Bytes left over after the last chunk, or sizes that run past the end, show up here.
  if (at != blob.size()) return why = "length", "";
  return out;
}

TEST(Blte, EncodesChunksOfAtMost256KiBThatDecodeToTheData) {
  struct sample {
    std::string data;
    size_t chunks;
    char firstEncoding;
  };
  const size_t c = blteChunkSize;
  // Empty data still takes one chunk. One byte over the chunk size starts a second, and 2 * c + 5
  // bytes need a third for the last five.
  const sample cases[] = {
      {"", 1, 'N'},       {"x", 1, 'N'},          {prose(1000), 1, 'Z'},         {noise(1000, 1), 1, 'N'},
      {prose(c), 1, 'Z'}, {prose(c + 1), 2, 'Z'}, {noise(2 * c + 5, 2), 3, 'N'},
  };
  for (const sample& s : cases) {
    std::string blob = encodeBlte(s.data);
    std::string why;
    EXPECT_EQ(decodeByHand(blob, why), s.data) << s.data.size() << " bytes: " << why;
    EXPECT_EQ(loadBE32(blob, 8) & 0xFFFFFF, s.chunks) << s.data.size();
    EXPECT_EQ(blob[loadBE32(blob, 4)], s.firstEncoding) << s.data.size();
    // The key is the MD5 of the header alone.
    EXPECT_EQ(blteKey(blob), digest(blob.substr(0, loadBE32(blob, 4)))) << s.data.size();
  }
}

// Positions in the result count from the blob's start, not the file's: a wrong magic is expected
// at 0 although the blob begins at offset 4.
blteCheck checkBytes(const std::string& blob) {
  testing::tempDir dir;
  testing::plant(dir.at("blob"), "junk" + blob + "junk");  // the blob stands inside a larger file
  inputFile f(dir.at("blob"));
  return checkBlte(f, 4, blob.size());
}

TEST(Blte, CheckAcceptsWellFormedBlobsAndGivesTheirKey) {
  // The last two blobs have header size 0 and no table; their single chunk starts right at byte 8,
  // once plain and once compressed.
  const std::string blobs[] = {encodeBlte(prose(3 * blteChunkSize)), encodeBlte(noise(100, 3)),
                               std::string("BLTE\0\0\0\0N", 9) + "plain",
                               std::string("BLTE\0\0\0\0", 8) + encodeChunk(prose(5000))};
  for (const std::string& b : blobs) {
    blteCheck c = checkBytes(b);
    EXPECT_EQ(c.problem, "") << b.size();
    EXPECT_EQ(c.key, blteKey(b)) << b.size();
  }
}

TEST(Blte, CheckFindsWhatIsWrong) {
  std::string good = encodeBlte(prose(2000));  // one Z chunk
  // With one chunk this is 12 + 24 = 36, the position the cases below expect for faults in the
  // chunk itself.
  const size_t hs = loadBE32(good, 4);
  auto with = [](std::string s, size_t at, char v) {
    s[at] = v;
    return s;
  };
  // Makes the header for the given chunk and plain size, so that the check gets past the checksum
  // and meets the fault inside the chunk.
  auto chunked = [](const std::string& chunk, size_t plain) { return blteHeader({chunkInfo(chunk, plain)}) + chunk; };
  struct damage {
    const char* name;
    std::string blob;
    const char* problem;
    uint64_t at;
  };
  // Sizes are big-endian: byte 4 is the top byte of the header size, byte 11 the lowest of the
  // chunk count. A count of 2 would need 60 header bytes where 36 are declared. Byte 20 is the
  // first of the stored MD5. A chunk that runs past the end is reported at its table entry, 12,
  // not at its data.
  const damage cases[] = {
      {"too short", "BLTE\0\0\0", "shorter than 8 bytes", 0},
      {"no magic", with(good, 3, 'X'), "does not begin with \"BLTE\"", 0},
      {"header beyond the blob", with(good, 4, 0x7F), "exceeds the blob's", 4},
      {"flags", with(good, 8, 0x10), "unexpected flags byte", 8},
      {"count and size disagree", with(good, 11, 2), "does not fit 2 chunks", 4},
      {"chunk checksum", with(good, good.size() - 1, char(good.back() ^ 1)), "chunk 0: chunk checksum is wrong", hs},
      {"table checksum", with(good, 12 + 8, char(good[20] ^ 1)), "chunk 0: chunk checksum is wrong", hs},
      {"bytes after the last chunk", good + "x", "1 bytes after the last chunk", good.size()},
      {"chunk past the end", good.substr(0, good.size() - 1), "chunk 0 runs past the blob's end", 12},
      {"zlib stream", chunked(std::string("Z").append(noise(50, 4)), 100), "chunk 0: bad zlib stream", 36},
      {"plain size", chunked(encodeChunk(prose(900)), 901), "chunk 0: chunk holds 900 bytes, the table says 901", 36},
      // 8 MiB from 8 KiB: inflating stops one byte past the declared size.
      {"inflates past its plain size", chunked(encodeChunk(std::string(8 << 20, '\0')), 1000),
       "chunk 0: inflates to more than 1000 bytes", 36},
      {"unknown encoding", chunked("Q123", 3), "chunk 0: unknown chunk encoding 'Q'", 36},
      {"single chunk cut short", std::string("BLTE\0\0\0\0", 8) + encodeChunk(prose(5000)).substr(0, 20),
       "the zlib stream ends early", 8},
  };
  for (const damage& d : cases) {
    blteCheck c = checkBytes(d.blob);
    // Looks for a part of the message only; an empty problem, meaning the damage went unnoticed,
    // fails too.
    EXPECT_NE(c.problem.find(d.problem), std::string::npos) << d.name << ": " << c.problem;
    EXPECT_EQ(c.at, d.at) << d.name;
  }
}

}  // namespace
}  // namespace yd
