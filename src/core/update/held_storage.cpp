#include "core/update/held_storage.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "core/base/bytes.h"
#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/base/paths.h"
#include "core/storage/archive_entry.h"
#include "core/storage/entry_check.h"
#include "core/update/disk_cleanup.h"
#include "core/update/preload_record.h"
#include "core/update/storage_patch.h"
#include "platform/files.h"

namespace yd {

namespace {

constexpr uint64_t offsetLimit = uint64_t(1) << 30;

// Archives of the client opened once each, to read entries already stored.
class storedEntries {
public:
  explicit storedEntries(const std::string& data) : data_(data) {}

  // True when `value` (a record's location and size, or empty) points at an
  // entry of the right size, with a header built for its place and a blob
  // that checks out against the key (and the SHA-256, raw, when one is
  // given). An archive that cannot be read holds nothing the update can rely
  // on: its blobs are fetched again, which is the cure for a damaged disk area.
  bool intact(std::string_view value, const std::string& ekey, uint64_t size, const std::string& sha256) {
    try {
      return readsIntact(value, ekey, size, sha256);
    } catch (const failure&) {
      return false;
    }
  }

  // True when `value` points at an entry of the right size with a header
  // built for its place, whatever its blob's bytes.
  bool placed(std::string_view value, const std::string& ekey, uint64_t size) {
    try {
      return readsPlaced(value, ekey, size) != nullptr;
    } catch (const failure&) {
      return false;
    }
  }

private:
  inputFile* readsPlaced(std::string_view value, const std::string& ekey, uint64_t size) {
    if (value.size() < idxKeySize) return nullptr;
    uint64_t location = loadBE40(value, 0);
    uint32_t archive = uint32_t(location >> 30), offset = uint32_t(location & (offsetLimit - 1));
    uint32_t entrySize = loadLE32(value, 5);
    if (entrySize != size + localHeaderSize) return nullptr;
    inputFile* f = open(archive);
    if (!f || f->size() < uint64_t(offset) + entrySize) return nullptr;
    if (f->readAt(offset, localHeaderSize) != localHeader(ekey, entrySize, archive, offset)) return nullptr;
    return f;
  }

  bool readsIntact(std::string_view value, const std::string& ekey, uint64_t size, const std::string& sha256) {
    inputFile* f = readsPlaced(value, ekey, size);
    if (!f) return false;
    uint32_t offset = uint32_t(loadBE40(value, 0) & (offsetLimit - 1));
    auto read = [&](uint64_t at, size_t n) { return f->readAt(offset + localHeaderSize + at, n); };
    return checkStored(read, ekey, size, sha256).complete();
  }

  inputFile* open(uint32_t archive) {
    auto it = files_.find(archive);
    if (it != files_.end()) return it->second.get();
    std::unique_ptr<inputFile> f;
    try {
      f = std::make_unique<inputFile>(join(data_, archiveName(archive)));
    } catch (const failure&) {
    }
    return (files_[archive] = std::move(f)).get();
  }

  std::string data_;
  std::map<uint32_t, std::unique_ptr<inputFile>> files_;
};

// Of the build's blobs, those whose pre-loaded entry is intact, proven on
// every core at once: at the build's release they are all the update reads.
std::vector<bool> provenPreloaded(const std::string& data, const Manifest& man, const preloadRecord* preloaded) {
  std::vector<bool> out(man.Blobs.size());
  if (!preloaded) return out;
  std::vector<size_t> candidates;
  for (size_t n = 0; n < man.Blobs.size(); ++n)
    if (preloaded->entries.count(fromHex(man.Blobs[n].EKey))) candidates.push_back(n);
  const size_t threads = std::min<size_t>(candidates.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<char> intact(candidates.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (size_t w = 0; w < threads; ++w)
    workers.emplace_back([&] {
      storedEntries stored(data);
      for (size_t k = next++; k < candidates.size(); k = next++) {
        const Blob& bl = man.Blobs[candidates[k]];
        std::string ekey = fromHex(bl.EKey);
        intact[k] = stored.intact(preloaded->entries.at(ekey), ekey, uint64_t(bl.Size), fromHex(bl.SHA256));
      }
    });
  for (std::thread& t : workers) t.join();
  for (size_t k = 0; k < candidates.size(); ++k) out[candidates[k]] = intact[k] != 0;
  return out;
}

}  // namespace

dropRule::dropRule(const std::string& data, const std::array<uint32_t, 16>& versions, const Manifest& man)
    : data_(data), versions_(versions), written_(writtenArchives(data)) {
  for (const Blob& bl : man.Blobs) keys_.insert(fromHex(bl.EKey).substr(0, idxKeySize));
  std::string backup;
  if (readFileIfPresent(join(data, "shmem.launcher-backup"), backup) && backup.size() >= shmemMinSize &&
      loadLE32(backup, 0) == 4) {
    std::array<uint32_t, 16> v{};
    for (int b = 0; b < 16; ++b) v[b] = loadLE32(backup, shmemVersion + 4 * size_t(b));
    original_ = v;
  }
}

bool dropRule::original(int b, std::string_view key, std::string_view value) {
  // The index in use is the original one: every record of it is the client's.
  if ((*original_)[b] == versions_[b]) return true;
  if (loaded_ != b) {
    loaded_ = b;
    originalIndex_.reset();
    try {
      originalIndex_ = readIndex(join(data_, idxName(b, (*original_)[b])));
    } catch (const failure&) {
    }
  }
  // An original index that cannot be read may hold anything.
  if (!originalIndex_) return true;
  auto it = originalIndex_->records.find(key);
  return it != originalIndex_->records.end() && (*it).second == value;
}

std::optional<uint32_t> dropRule::aboveOriginal() const {
  if (!original_) return std::nullopt;
  uint32_t above = 0;
  for (int b = 0; b < 16; ++b) {
    try {
      index ix = readIndex(join(data_, idxName(b, (*original_)[b])));
      if (!ix.records.empty()) above = std::max(above, ix.maxArchive() + 1);
    } catch (const failure&) {
      return std::nullopt;
    }
  }
  return above;
}

bool dropRule::drops(int b, std::string_view key, std::string_view value) {
  if (!original_ || !written_.count(uint32_t(loadBE40(value, 0) >> 30)) || named(key)) return false;
  return !original(b, key, value);
}

heldStorage scanHeld(const std::string& data, const std::array<uint32_t, 16>& versions, const Manifest& man,
                     dropRule& rule, const preloadRecord* preloaded) {
  heldStorage out;
  out.blobs.resize(man.Blobs.size());
  // The build's blobs by bucket, and the keys that some blob of the build
  // needs fetched: their records are replaced.
  std::array<std::vector<size_t>, 16> inBucket;
  for (size_t n = 0; n < man.Blobs.size(); ++n) inBucket[bucket(fromHex(man.Blobs[n].EKey))].push_back(n);
  // The records of the blobs' bases, checked once the blobs are known not
  // to be held: a base is read whole to prove it.
  std::array<std::vector<size_t>, 16> basesInBucket;
  for (size_t n = 0; n < man.Blobs.size(); ++n)
    if (!man.Blobs[n].Base.empty()) basesInBucket[bucket(fromHex(man.Blobs[n].Base))].push_back(n);
  std::vector<std::string> baseRecords(man.Blobs.size());
  storedEntries stored(data);
  const std::vector<bool> preloadedIntact = provenPreloaded(data, man, preloaded);
  for (int b = 0; b < 16; ++b) {
    index ix = readIndex(join(data, idxName(b, versions[b])));
    for (const auto& [key, value] : ix.records) {
      uint32_t archive = uint32_t(loadBE40(value, 0) >> 30);
      out.nextArchive = std::max(out.nextArchive, archive + 1);
      out.recorded[archive] = true;
    }
    out.capacity[b] = ix.pad + 8 <= idxFileSize ? ix.capacity() : 0;
    for (size_t n : basesInBucket[b]) baseRecords[n] = ix.records.at(fromHex(man.Blobs[n].Base).substr(0, idxKeySize));
    std::set<std::string> fetched;
    for (size_t n : inBucket[b]) {
      const Blob& bl = man.Blobs[n];
      std::string ekey = fromHex(bl.EKey);
      std::string value = ix.records.at(ekey.substr(0, idxKeySize));
      heldBlob& h = out.blobs[n];
      h.intact = stored.intact(value, ekey, uint64_t(bl.Size), fromHex(bl.SHA256));
      if (!h.intact && preloadedIntact[n]) {
        // Its record, if any, is replaced by one at the pre-loaded entry.
        value = preloaded->entries.at(ekey);
        h.intact = h.preloaded = true;
        fetched.insert(ekey.substr(0, idxKeySize));
        out.liveTotal += uint64_t(bl.Size) + localHeaderSize;
      }
      // A damaged entry in its place still holds the chunks that check out.
      h.placed = h.intact || stored.placed(value, ekey, uint64_t(bl.Size));
      if (h.placed) {
        uint64_t location = loadBE40(value, 0);
        h.archive = uint32_t(location >> 30);
        h.offset = uint32_t(location & (offsetLimit - 1));
        h.entrySize = loadLE32(value, 5);
      } else {
        fetched.insert(ekey.substr(0, idxKeySize));
        out.liveTotal += uint64_t(bl.Size) + localHeaderSize;
      }
      if (h.preloaded) out.named.insert(h.archive);
    }
    for (const auto& [key, value] : ix.records) {
      if (!fetched.empty() && fetched.count(std::string(key))) continue;
      if (rule.drops(b, key, value)) {
        out.drops[b] = true;
        continue;
      }
      ++out.kept[b];
      out.liveTotal += loadLE32(value, 5);
      uint32_t archive = uint32_t(loadBE40(value, 0) >> 30);
      out.named.insert(archive);
      if (!rule.launcherArchives().count(archive)) continue;
      out.liveBytes[archive] += loadLE32(value, 5);
      // A staying record no blob of the build names cannot be checked
      // against its full key: its archive stays as it is.
      if (!rule.named(key)) out.unmovable.insert(archive);
    }
  }
  out.bases.resize(man.Blobs.size());
  for (size_t n = 0; n < man.Blobs.size(); ++n) {
    const std::string& value = baseRecords[n];
    if (out.blobs[n].intact || value.size() < idxKeySize) continue;
    uint32_t entrySize = loadLE32(value, 5);
    if (entrySize < localHeaderSize ||
        !stored.intact(value, fromHex(man.Blobs[n].Base), entrySize - localHeaderSize, ""))
      continue;
    uint64_t location = loadBE40(value, 0);
    out.bases[n] = {true, uint32_t(location >> 30), uint32_t(location & (offsetLimit - 1)), entrySize, true};
  }
  out.nextArchive = std::max(out.nextArchive, uint32_t(1));
  out.lowestNew = std::max(std::min(out.nextArchive, rule.aboveOriginal().value_or(out.nextArchive)), uint32_t(1));
  return out;
}

}  // namespace yd
