#include "core/update/compaction.h"

#include <algorithm>
#include <utility>

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/storage/archive_entry.h"
#include "core/storage/entry_check.h"
#include "core/update/storage_patch.h"
#include "platform/files.h"

namespace yd {

std::set<uint32_t> archivesToCompact(const std::string& data, const heldStorage& held) {
  // Archives that no staying record names hold no live entry: they go without
  // a move. An archive that cannot be moved does not count against the
  // budget, which nothing could then bring back within it.
  std::map<uint32_t, uint64_t> dead;
  for (const auto& [archive, live] : held.liveBytes) {
    if (held.unmovable.count(archive)) continue;
    uint64_t size = 0;
    try {
      size = inputFile(join(data, archiveName(archive))).size();
    } catch (const failure&) {
      continue;  // what cannot be read is not moved
    }
    // Whatever the file holds beyond its live entries is dead: 1000 bytes with 700 live give 300.
    // The test also keeps the unsigned subtraction from wrapping.
    if (size > live) dead[archive] = size - live;
  }
  return overBudget(dead, held.liveTotal / wasteShareDivisor);
}

std::set<uint32_t> overBudget(const std::map<uint32_t, uint64_t>& dead, uint64_t budget) {
  std::vector<std::pair<uint64_t, uint32_t>> order;
  uint64_t total = 0;
  for (const auto& [archive, bytes] : dead) {
    order.push_back({bytes, archive});
    total += bytes;
  }
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  std::set<uint32_t> out;
  for (const auto& [bytes, archive] : order) {
    // With dead bytes 50, 30 and 30 in archives 1, 2 and 3 and a budget of 40, the total falls
    // from 110 to 60 to 30: archives 1 and 2 go, 3 stays.
    if (total <= budget) break;
    out.insert(archive);
    total -= bytes;
  }
  return out;
}

std::vector<size_t> movedBlobs(const heldStorage& held, const std::set<uint32_t>& compacted) {
  std::vector<size_t> out;
  std::set<std::pair<uint32_t, uint32_t>> seen;  // a build may list one blob twice
  for (size_t n = 0; n < held.blobs.size(); ++n) {
    const heldBlob& h = held.blobs[n];
    if (h.intact && compacted.count(h.archive) && seen.insert({h.archive, h.offset}).second) out.push_back(n);
  }
  return out;
}

void copyEntry(const std::string& data, const heldBlob& from, blobJob& to) {
  const std::string name = archiveName(from.archive);
  inputFile in(join(data, name));
  auto changed = [&] {
    return failure(name + " changed while the update read it; run the update again");
  };
  if (in.readAt(from.offset, localHeaderSize) != localHeader(to.ekey, from.entrySize, from.archive, from.offset))
    throw changed();
  auto read = [&](uint64_t at, size_t n) { return in.readAt(from.offset + localHeaderSize + at, n); };
  auto copy = [&](uint64_t at, std::string_view piece) { to.file->writeAt(to.entryAt + localHeaderSize + at, piece); };
  if (!checkStored(read, to.ekey, to.size, to.sha256, copy).complete()) throw changed();
  finishEntry(*to.file, to.entryAt, to.header);
  to.have = to.size;
}

}  // namespace yd
