/*
 * Matches a new blob's chunk table against an older one by size and MD5, and merges the chunks
 * still wanted into contiguous byte ranges.
 */
#include "core/fetch/delta_chunks.h"

#include <map>
#include <utility>

#include "core/base/md5.h"
#include "platform/files.h"

namespace yd {

std::vector<std::optional<uint64_t>> chunksInBase(const blteTable& fresh, const blteTable& base) {
  std::map<std::pair<uint32_t, std::string>, uint64_t> held;
  // When the base repeats a chunk, emplace keeps the first offset; any copy would serve.
  for (const blteTableChunk& c : base.chunks) held.emplace(std::make_pair(c.size, c.md5), c.at);
  std::vector<std::optional<uint64_t>> out;
  out.reserve(fresh.chunks.size());
  for (const blteTableChunk& c : fresh.chunks) {
    auto it = held.find({c.size, c.md5});
    out.push_back(it == held.end() ? std::nullopt : std::optional<uint64_t>(it->second));
  }
  return out;
}

std::vector<byteSpan> spansOf(const blteTable& t, const std::vector<bool>& wanted) {
  std::vector<byteSpan> spans;
  for (size_t k = 0; k < t.chunks.size(); ++k) {
    if (!wanted[k]) continue;
    const blteTableChunk& c = t.chunks[k];
    // Wanted chunks at 100 (size 50) and 150 (size 30) become one span from 100 to 180, end
    // exclusive; a skipped chunk between two starts a new span.
    if (!spans.empty() && spans.back().to == c.at)
      spans.back().to += c.size;
    else
      spans.push_back({c.at, c.at + c.size});
  }
  return spans;
}

std::optional<blteTable> storedTable(inputFile& f, uint64_t at, uint64_t size, const std::string& ekey) {
  if (size < 12 || f.size() < at + size) return std::nullopt;
  auto hs = blteHeaderSize(f.readAt(at, 12));
  // A declared header longer than the blob is rejected before it is read.
  if (!hs || *hs > size) return std::nullopt;
  return readBlteTable(f.readAt(at, *hs), ekey, size);
}

bool isChunk(const blteTableChunk& c, const std::string& bytes) {
  if (bytes.size() != c.size) return false;
  md5 sum;
  sum.update(bytes);
  return sum.digest() == c.md5;
}

}  // namespace yd
