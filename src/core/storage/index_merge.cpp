/*
 * Lays out the file image in a zero-filled buffer. Held and added records are walked side by side,
 * the lower key going out next through one lambda that copies it and extends the hash in file
 * order. The length and hash words ahead of the records come last, since both depend on every
 * record placed.
 */
#include "core/storage/index_merge.h"

#include <cstring>
#include <tuple>

#include "core/base/bytes.h"
#include "core/base/failure.h"
#include "core/storage/lookup3.h"

namespace yd {

std::string mergedIndex(const index& held, std::string_view added, const keepRecord& keep) {
  const size_t capacity = held.capacity();
  // With no record to place, the room check in `put` never runs, so this must precede storing the
  // two words at `pad`.
  if (held.pad + 8 > idxFileSize) throw failure("index " + held.name + " has no room for records");
  std::string out(idxFileSize, '\0');
  storeLE32(out, 0, uint32_t(held.header.size()));
  storeLE32(out, 4, hashlittle2(held.header, 0, 0).first);
  out.replace(8, held.header.size(), held.header);

  const size_t first = size_t(held.pad) + 8;
  size_t count = 0;
  uint32_t pc = 0, pb = 0;
  auto put = [&](std::string_view key, std::string_view value) {
    if (count == capacity)
      throw failure("index " + held.name + " is full: room for " + std::to_string(capacity) + " records");
    char* e = out.data() + first + count * idxEntrySize;
    std::memcpy(e, key.data(), idxKeySize);
    std::memcpy(e + idxKeySize, value.data(), idxKeySize);
    std::tie(pc, pb) = hashlittle2(std::string_view(e, idxEntrySize), pc, pb);
    ++count;
  };

  auto it = held.records.begin(), end = held.records.end();
  for (size_t at = 0; at + idxEntrySize <= added.size(); at += idxEntrySize) {
    std::string_view key = added.substr(at, idxKeySize), value = added.substr(at + idxKeySize, idxKeySize);
    // Held keys 2, 5, 9 with added 5, 7: `keep` is asked about 2, held 5 is dropped unasked, and 9
    // waits for the last loop.
    for (; it != end && (*it).first < key; ++it)
      if (keep((*it).first, (*it).second)) put((*it).first, (*it).second);
    if (it != end && (*it).first == key) ++it;  // replaced
    put(key, value);
  }
  for (; it != end; ++it)
    if (keep((*it).first, (*it).second)) put((*it).first, (*it).second);

  storeLE32(out, size_t(held.pad), uint32_t(count * idxEntrySize));
  storeLE32(out, size_t(held.pad) + 4, pc);
  return out;
}

}  // namespace yd
