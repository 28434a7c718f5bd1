/*
 * Checks the header size a blob declares in its first 12 bytes, then the whole header's MD5
 * against the key, and only then turns the entries' sizes into chunk offsets.
 */
#include "core/storage/blte_table.h"

#include "core/base/bytes.h"
#include "core/base/md5.h"
#include "core/storage/blte.h"

namespace yd {
namespace {
constexpr size_t tableStart = 12;
constexpr size_t tableEntrySize = 24;
}  // namespace

std::optional<uint32_t> blteHeaderSize(std::string_view first12) {
  if (first12.size() < tableStart || first12.substr(0, 4) != "BLTE" || byteAt(first12, 8) != 0x0F)
    return std::nullopt;
  uint32_t hs = loadBE32(first12, 4);
  uint32_t count = loadBE32(first12, 8) & 0xFFFFFF;
  // Three chunks, for example, need hs = 12 + 24 * 3 = 84.
  if (count == 0 || count > blteMaxChunks || hs != tableStart + tableEntrySize * count) return std::nullopt;
  return hs;
}

std::optional<blteTable> readBlteTable(std::string_view header, std::string_view ekey, uint64_t blobSize) {
  auto hs = blteHeaderSize(header);
  if (!hs || header.size() != *hs || *hs > blobSize) return std::nullopt;
  md5 key;
  key.update(header);
  if (key.digest() != ekey || byteAt(header, 8) != 0x0F) return std::nullopt;
  uint32_t count = loadBE32(header, 8) & 0xFFFFFF;
  if (uint64_t(*hs) != tableStart + uint64_t(tableEntrySize) * count) return std::nullopt;
  blteTable t;
  t.headerSize = *hs;
  t.chunks.reserve(count);
  uint64_t at = *hs;
  for (uint32_t i = 0; i < count; ++i) {
    size_t e = tableStart + tableEntrySize * i;
    blteTableChunk c{at, loadBE32(header, e), std::string(header.substr(e + 8, 16))};
    // With a header of 84 bytes and sizes 100 and 50, the chunks begin at 84 and 184 and `at` ends
    // at 234.
    at += c.size;
    if (c.size == 0 || at > blobSize) return std::nullopt;
    t.chunks.push_back(std::move(c));
  }
  // A smaller sum would leave trailing bytes that no chunk covers.
  if (at != blobSize) return std::nullopt;
  return t;
}

}  // namespace yd
