#pragma once
// The client's local index files: 16 buckets, each mapping the first 9 bytes
// of an encoding key to the blob's place in a data archive.
//
// File layout (little-endian except the entry location):
//   0      4  H, length of the header block
//   4      4  hashlittle2(header block, 0, 0).first
//   8      H  header block; file bytes 12..15 must be 4, 5, 9, 30
//   8+H       zero padding up to P = (H + 23) & ~15
//   P      4  L, length of the entries, 18 per entry
//   P+4    4  entries hash: chained hashlittle2 over each entry, last first result
//   P+8    L  entries, ascending by key: key(9) location(5, big-endian) size(4)
//   ...       zeros up to idxFileSize
// The location is archive * 2^30 + offset: 10 bits of archive, 30 of offset.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/storage/index_records.h"

namespace yd {

// Every index file the launcher writes has exactly this length.
inline constexpr size_t idxFileSize = 0x110000;
inline constexpr size_t idxEntrySize = 18;
inline constexpr size_t idxKeySize = 9;

struct index {
  std::string header;  // the H bytes of the header block, carried over as read
  uint64_t pad = 0;    // P, where the entries block begins; kept for writing
  // 9-byte key -> 9-byte value (location then size), packed in key order.
  indexRecords records;
  std::string name;  // base name of the file read, for messages; may be empty

  // Records a whole file can hold after the entries block's two words.
  size_t capacity() const;
  // True when bytes() can write every record; the storage patch checks all
  // indexes before it writes the first file of an update.
  bool fits() const;

  // The complete file, idxFileSize bytes. Throws a failure, rather than write
  // a file the client would misread, when !fits().
  std::string bytes() const;

  // REQUIRES: key.size() >= 9, archive < 1024, offset < 2^30; the caller
  // enforces these limits so that no record points anywhere but its entry.
  void set(std::string_view key, uint32_t archive, uint32_t offset, uint32_t size);

  // The highest archive number any record names; 0 without records.
  uint32_t maxArchive() const;
};

// Reads an index file whole. Throws a failure when it cannot be read, has an
// unexpected format or is shorter than the fields it announces.
index readIndex(const std::string& p);

// The bucket, 0 to 15, of a key; REQUIRES: k.size() >= 9.
int bucket(std::string_view k);

// "%02x%08x.idx": the file of bucket b at version v.
std::string idxName(int b, uint32_t v);

}  // namespace yd
