#include "core/update/disk_cleanup.h"

#include <algorithm>
#include <optional>
#include <set>

#include "core/base/bytes.h"
#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/update/preload_record.h"
#include "core/update/storage_patch.h"
#include "platform/files.h"

namespace yd {

namespace {

std::set<std::string> readRecord(const std::string& data) {
  std::set<std::string> names;
  std::string text;
  if (!readFileIfPresent(join(data, writtenRecordName), text)) return names;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(at, end - at);
    // Only plain names of this folder: the record is no way to reach elsewhere.
    if (!name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name != "." &&
        name != "..")
      names.insert(name);
    at = end + 1;
  }
  return names;
}

std::string recordText(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += n + "\n";
  return text;
}

void writeRecord(const std::string& data, const std::set<std::string>& names) {
  writeFile(join(data, writtenRecordName), recordText(names), fileMode::data);
}

// The archive number of "data.NNN", or nothing for any other name.
std::optional<uint32_t> archiveNumber(const std::string& name) {
  if (name.size() < 8 || name.size() > 9 || name.compare(0, 5, "data.") != 0) return std::nullopt;
  uint32_t n = 0;
  for (size_t i = 5; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + uint32_t(name[i] - '0');
  }
  if (archiveName(n) != name) return std::nullopt;
  return n;
}

// The bucket and version of an index file's name exactly as the launcher
// writes it ("%02x%08x.idx", lower case, a bucket below 16). Windows finds a
// file under any case of its name, so a record line "000000001C.idx" would
// otherwise remove the index in use, "000000001c.idx", while looking like
// another file.
struct indexName {
  int bucket;
  uint32_t version;
};
std::optional<indexName> parseIndexName(const std::string& name) {
  if (name.size() != 14 || name.compare(10, 4, ".idx") != 0) return std::nullopt;
  uint64_t n = 0;
  for (size_t i = 0; i < 10; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    n = n * 16 + uint64_t(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  if ((n >> 32) >= 16) return std::nullopt;
  return indexName{int(n >> 32), uint32_t(n)};
}

}  // namespace

void addArchives(const index& ix, std::set<uint32_t>& out) {
  for (const auto& [key, value] : ix.records) out.insert(uint32_t(loadBE40(value, 0) >> 30));
}

std::set<uint32_t> writtenArchives(const std::string& data) {
  std::set<uint32_t> out;
  for (const std::string& name : readRecord(data))
    if (std::optional<uint32_t> n = archiveNumber(name)) out.insert(*n);
  return out;
}

std::set<std::string> writtenNames(const std::string& data) { return readRecord(data); }

void recordWritten(const std::string& data, const std::vector<std::string>& names) {
  std::set<std::string> all = readRecord(data);
  all.insert(names.begin(), names.end());
  writeRecord(data, all);
}

std::string recordWith(const std::string& data, const std::vector<std::string>& names) {
  std::set<std::string> all = readRecord(data);
  all.insert(names.begin(), names.end());
  return recordText(all);
}

void removeUnused(const std::string& data, const std::array<uint32_t, 16>& versions,
                  const std::set<uint32_t>& archivesInUse, const std::vector<std::string>& fresh) noexcept {
  try {
    std::set<std::string> recorded = readRecord(data);
    if (recorded.empty()) return;
    // The original state a restore goes back to. Without a readable backup
    // nothing can be known about it, and nothing is removed.
    std::string backup;
    if (!readFileIfPresent(join(data, "shmem.launcher-backup"), backup) || backup.size() < shmemMinSize ||
        loadLE32(backup, 0) != 4)
      return;
    std::array<uint32_t, 16> original{};
    std::set<uint32_t> keepArchives = archivesInUse;
    // The pre-loaded next build stays until it is current or withdrawn.
    if (std::optional<preloadRecord> preloaded = readPreloadRecord(data))
      for (uint32_t n : preloaded->archives()) keepArchives.insert(n);
    bool archivesKnown = true;
    for (int b = 0; b < 16; ++b) {
      original[size_t(b)] = loadLE32(backup, shmemVersion + 4 * size_t(b));
      try {
        addArchives(readIndex(join(data, idxName(b, original[size_t(b)]))), keepArchives);
      } catch (const failure&) {
        archivesKnown = false;
      }
    }
    std::set<std::string> left;
    for (const std::string& name : recorded) {
      // Only names in the launcher's own spelling are ever removed (an
      // archive's is checked by archiveNumber): any other spelling may be
      // another name of a file in use. An index version at or below the
      // original one of its bucket is the original client's, whatever the
      // record says: the launcher writes only versions above those.
      std::optional<indexName> index = parseIndexName(name);
      std::optional<uint32_t> archive = archiveNumber(name);
      bool unused = (index && index->version > original[size_t(index->bucket)] &&
                     index->version != versions[size_t(index->bucket)]) ||
                    (archive && archivesKnown && !keepArchives.count(*archive));
      if (unused && std::find(fresh.begin(), fresh.end(), name) == fresh.end()) removeQuietly(join(data, name));
      if (fileExists(join(data, name))) left.insert(name);
    }
    if (left != recorded) writeRecord(data, left);
  } catch (...) {
  }
}

}  // namespace yd
