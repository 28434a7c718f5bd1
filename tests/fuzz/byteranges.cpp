// What a server sends for a blob fetched by chunks: a multipart/byteranges
// body, split anywhere, and a blob header read as a chunk table. Whatever the
// bytes, every byte the reader hands on lies inside the file and goes where
// its part says, and a table that reads fills its blob exactly.
#include <string>

#include "core/base/md5.h"
#include "core/server/byte_ranges.h"
#include "core/storage/blte_table.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yd;
  std::string_view in = fuzz::input(data, size);
  const uint64_t fileSize = 100000;
  byterangesReader r("B0UND", fileSize, [&](uint64_t at, std::string_view bytes) {
    FUZZ_CHECK(at < fileSize && bytes.size() <= fileSize - at);
  });
  size_t split = in.empty() ? 0 : size_t(uint8_t(in[0])) % (in.size() + 1);
  if (r.feed(in.substr(0, split))) r.feed(in.substr(split));

  md5 key;
  key.update(in);
  for (uint64_t blob : {uint64_t(in.size()), uint64_t(in.size()) + 1000}) {
    if (auto t = readBlteTable(in, key.digest(), blob)) {
      uint64_t at = t->headerSize;
      for (const blteTableChunk& c : t->chunks) {
        FUZZ_CHECK(c.at == at && c.size > 0 && c.md5.size() == 16);
        at += c.size;
      }
      FUZZ_CHECK(at == blob);
    }
  }
  return 0;
}
