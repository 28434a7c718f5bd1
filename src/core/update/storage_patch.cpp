#include "core/update/storage_patch.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/base/md5.h"
#include "core/base/sha256.h"
#include "core/base/paths.h"
#include "core/base/status.h"
#include "core/server/patch_server.h"
#include "core/storage/archive_entry.h"
#include "core/storage/backup.h"
#include "core/storage/index_file.h"
#include "core/storage/blte_stream.h"
#include "core/update/blob_fetch.h"
#include "core/update/client_writes.h"
#include "core/update/disk_cleanup.h"
#include "platform/files.h"

namespace yd {

namespace {

// Index locations hold 10 bits of archive number and 30 bits of offset.
constexpr uint32_t archiveLimit = 1024;
constexpr uint64_t offsetLimit = uint64_t(1) << 30;

// The first number from `n` on under which nothing exists in Data/data.
uint32_t freeArchive(const std::string& data, uint32_t n) {
  while (n < archiveLimit && fileExists(join(data, archiveName(n)))) ++n;
  if (n >= archiveLimit)
    throw failure("no free archive number left in Data/data (data.1023 is taken; run a repair of the client)");
  return n;
}

}  // namespace

std::string archiveName(uint32_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "data." + digits;
}

void removeLeftovers(const std::string& folder) noexcept {
  try {
    for (const std::string& name : listFolder(folder))
      if (isTempFileName(name)) removeQuietly(join(folder, name));
  } catch (const failure&) {
  }
}

namespace {

// What an update writes beyond the blobs: the index versions of touched
// buckets, shmem and .build.info; a margin covers folder entries.
constexpr uint64_t writeMargin = 1 << 20;

std::string megabytes(uint64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", double(n) / 1e6);
  return buf;
}

// Archives of the client opened once each, to read entries already stored.
class storedEntries {
public:
  explicit storedEntries(const std::string& data) : data_(data) {}

  // True when `ix` holds a record for `ekey` whose entry has the right size,
  // a header built for its place and a blob that checks out against the key
  // (and the SHA-256, raw, when one is given). An archive that cannot be read
  // holds nothing the update can rely on: its blobs are fetched again, which
  // is the cure for a damaged disk area.
  bool intact(const index& ix, const std::string& ekey, uint64_t size, const std::string& sha256) {
    try {
      return readsIntact(ix, ekey, size, sha256);
    } catch (const failure&) {
      return false;
    }
  }

  // Where the blob of `ekey` lies when `ix` records it and it is intact, of
  // whatever size its record gives.
  std::optional<heldBase> held(const index& ix, const std::string& ekey) {
    auto it = ix.records.find(ekey.substr(0, idxKeySize));
    if (it == ix.records.end()) return std::nullopt;
    std::string_view value = (*it).second;
    uint64_t location = loadBE40(value, 0);
    uint64_t entrySize = loadLE32(value, 5);
    if (entrySize < localHeaderSize || !intact(ix, ekey, entrySize - localHeaderSize, "")) return std::nullopt;
    uint32_t archive = uint32_t(location >> 30);
    return heldBase{join(data_, archiveName(archive)), (location & (offsetLimit - 1)) + localHeaderSize,
                    entrySize - localHeaderSize, ekey};
  }

private:
  bool readsIntact(const index& ix, const std::string& ekey, uint64_t size, const std::string& sha256) {
    auto it = ix.records.find(ekey.substr(0, idxKeySize));
    if (it == ix.records.end()) return false;
    std::string_view value = (*it).second;
    uint64_t location = loadBE40(value, 0);
    uint32_t archive = uint32_t(location >> 30), offset = uint32_t(location & (offsetLimit - 1));
    uint32_t entrySize = loadLE32(value, 5);
    if (entrySize != size + localHeaderSize) return false;
    inputFile* f = open(archive);
    if (!f || f->size() < uint64_t(offset) + entrySize) return false;
    if (f->readAt(offset, localHeaderSize) != localHeader(ekey, entrySize, archive, offset)) return false;
    blteVerifier v(ekey, size, sha256);
    for (uint64_t at = 0; at < size;) {
      std::string piece = f->readAt(offset + localHeaderSize + at, size_t(std::min<uint64_t>(1 << 20, size - at)));
      if (piece.empty() || !v.feed(piece)) return false;
      at += piece.size();
    }
    return v.complete();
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

// A staging archive: "data.NNN.<plan>.download" until it is renamed to
// data.NNN. The plan tag names the exact layout, so that only a run with the
// same layout continues it.
struct staged {
  uint32_t number = 0;
  uint64_t size = 0;
  std::unique_ptr<stagingFile> file;
};

bool isStagingName(const std::string& name) {
  // data.<digits>.<8 hex>.download
  const std::string tail = ".download";
  if (name.size() < 5 + 1 + 1 + 8 + tail.size() || name.compare(0, 5, "data.") != 0) return false;
  if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
  std::string mid = name.substr(5, name.size() - 5 - tail.size());
  size_t dot = mid.find('.');
  if (dot == std::string::npos || dot == 0 || mid.size() - dot - 1 != 8) return false;
  for (size_t i = 0; i < dot; ++i)
    if (mid[i] < '0' || mid[i] > '9') return false;
  for (size_t i = dot + 1; i < mid.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(mid[i]))) return false;
  return true;
}

}  // namespace

void update(const std::string& root, const buildInfo& info, const Manifest& man, tracker& t, patchCounts* counts) {
  const std::string data = join(root, "Data", "data");
  const std::string shmemPath = join(data, "shmem");

  // Nothing is written, copied or removed through a link in the game folder.
  for (const std::string& p : {join(root, ".build.info"), shmemPath}) {
    refuseLinks(root, p);
    refuseLinks(root, backupPath(p));
  }
  backup(join(root, ".build.info"));
  backup(shmemPath);
  removeLeftovers(data);

  std::string shmem = readFile(shmemPath);
  if (shmem.size() < shmemMinSize || loadLE32(shmem, 0) != 4)
    throw failure("unexpected Data/data/shmem (start the game once with Wow-64_Patched.exe, close it, then try again)");
  // A link among the storage files would lead the client, or the next
  // update, outside the game folder.
  for (const std::string& name : listFolder(data)) refuseLinks(root, join(data, name));

  const std::string& B = man.Build;
  std::string cfg = download("/tpr/wow/config/" + B.substr(0, 2) + "/" + B.substr(2, 2) + "/" + B, nullptr);
  // MD5 can be collided: a signed manifest's SHA-256 binds the config too.
  if (md5sum(cfg) != B || (!man.BuildSHA256.empty() && sha256sum(cfg) != man.BuildSHA256))
    throw failure("build config download is corrupt");
  std::string cfgDir = join(root, "Data", "config", B.substr(0, 2), B.substr(2, 2));
  refuseLinks(root, join(cfgDir, B));
  makeDirs(cfgDir);
  writeFile(join(cfgDir, B), cfg, fileMode::data);

  std::array<uint32_t, 16> versions{};
  std::array<index, 16> indexes;
  uint32_t archive = 0;
  for (int b = 0; b < 16; ++b) {
    versions[b] = loadLE32(shmem, shmemVersion + 4 * size_t(b));
    refuseLinks(root, join(data, idxName(b, versions[b])));
    indexes[b] = readIndex(join(data, idxName(b, versions[b])));
    archive = std::max(archive, indexes[b].maxArchive() + 1);
  }

  // A blob the client already stores intact is not fetched: its record stays.
  // One it holds an earlier version of intact (the blob's base) is fetched
  // only where the two differ.
  std::vector<size_t> fetch;
  std::vector<std::optional<heldBase>> bases(man.Blobs.size());
  {
    storedEntries stored(data);
    for (size_t n = 0; n < man.Blobs.size(); ++n) {
      const Blob& bl = man.Blobs[n];
      std::string ekey = fromHex(bl.EKey);
      if (stored.intact(indexes[bucket(ekey)], ekey, uint64_t(bl.Size), fromHex(bl.SHA256))) {
        t.hold(bl.Size);  // shows as done: the progress covers the whole update
        continue;
      }
      fetch.push_back(n);
      if (bl.Base.empty()) continue;
      std::string base = fromHex(bl.Base);
      bases[n] = stored.held(indexes[bucket(base)], base);
    }
  }

  // Every entry's place follows from the sizes: entries go into the first free
  // archive number, and one that would begin at or beyond 1 GiB continues in
  // the next free number, since index records can only point below that.
  std::vector<staged> archives;
  std::vector<blobJob> jobs;
  std::vector<size_t> jobArchive;  // per job, its archive in `archives`
  std::array<bool, 16> marked{};
  if (!fetch.empty() || man.Blobs.empty()) archives.push_back({freeArchive(data, archive), 0, nullptr});
  md5 plan;
  plan.update(B);
  for (size_t n : fetch) {
    const Blob& bl = man.Blobs[n];
    if (archives.back().size >= offsetLimit)
      archives.push_back({freeArchive(data, archives.back().number + 1), 0, nullptr});
    staged& arch = archives.back();
    blobJob j;
    j.name = bl.Name;
    j.path = "/tpr/wow/data/" + bl.EKey.substr(0, 2) + "/" + bl.EKey.substr(2, 2) + "/" + bl.EKey;
    j.ekey = fromHex(bl.EKey);
    j.size = uint64_t(bl.Size);
    j.sha256 = fromHex(bl.SHA256);
    j.base = bases[n];
    j.entryAt = arch.size;
    j.header = localHeader(j.ekey, uint32_t(j.size + localHeaderSize), arch.number, uint32_t(arch.size));
    plan.update(std::to_string(arch.number) + ":" + std::to_string(arch.size) + ":" + j.header);
    arch.size += localHeaderSize + j.size;
    marked[bucket(j.ekey)] = true;
    jobs.push_back(std::move(j));
    jobArchive.push_back(archives.size() - 1);
  }
  const std::string tag = toHex(plan.digest()).substr(0, 8);

  // Staging archives of another plan are what an interrupted update of
  // another build left: nothing can continue them.
  auto stagingName = [&](uint32_t number) { return archiveName(number) + "." + tag + ".download"; };
  std::set<std::string> current;
  for (const staged& a : archives) current.insert(stagingName(a.number));
  for (const std::string& name : listFolder(data))
    if (isStagingName(name) && !current.count(name)) removeQuietly(join(data, name));

  uint64_t need = writeMargin + shmem.size() + info.raw.size();
  for (int b = 0; b < 16; ++b) need += marked[b] ? idxFileSize : 0;
  for (const staged& a : archives) {
    std::string p = join(data, stagingName(a.number));
    uint64_t held = fetch.empty() || !fileExists(p) ? 0 : inputFile(p).size();
    need += a.size > held ? a.size - held : 0;
  }
  uint64_t avail = freeSpace(data);
  if (need > avail)
    throw failure("not enough free space for the update on the client's drive: it needs " + megabytes(need) + ", " +
                  megabytes(avail) + " are free");
  for (staged& a : archives) {
    if (fetch.empty()) continue;  // an empty patch writes its empty archive directly
    a.file = std::make_unique<stagingFile>(join(data, stagingName(a.number)));
    if (a.file->openedSize() != a.size) a.file->resize(a.size);
  }
  for (size_t k = 0; k < jobs.size(); ++k) jobs[k].file = archives[jobArchive[k]].file.get();

  // What an interrupted run of the same plan proved stays and is not fetched again.
  for (blobJob& j : jobs) {
    if (j.file->openedSize() <= j.entryAt + localHeaderSize) continue;
    blteVerifier v = provenInPlace(j);
    j.have = v.complete() ? j.size : v.proven();
    if (v.complete() && j.file->readAt(j.entryAt, localHeaderSize) != j.header) j.file->writeAt(j.entryAt, j.header);
    t.hold(int64_t(j.have));
  }

  if (counts) {
    counts->checked = man.Blobs.size();
    for (const blobJob& j : jobs) {
      counts->fetched += j.have < j.size ? 1 : 0;
      counts->fetchedBytes += j.size - j.have;
    }
  }
  fetchBlobs(jobs, t);
  for (size_t k = 0; k < jobs.size(); ++k) {
    const blobJob& j = jobs[k];
    indexes[bucket(j.ekey)].set(j.ekey, archives[jobArchive[k]].number, uint32_t(j.entryAt),
                                uint32_t(j.size + localHeaderSize));
  }

  // Only the indexes that change are written; the others are needed no
  // longer than the archives they name, which the clean-up keeps.
  std::set<uint32_t> archivesInUse;
  for (int b = 0; b < 16; ++b) {
    addArchives(indexes[b], archivesInUse);
    if (!marked[b]) indexes[b] = index{};
  }

  say("Installing the update...");
  for (int b = 0; b < 16; ++b)
    if (marked[b] && !indexes[b].fits())
      throw failure("index " + idxName(b, versions[b] + 1) + " would hold more records than its file can (" +
                    std::to_string(indexes[b].records.size()) + " of at most " + std::to_string(indexes[b].capacity()) +
                    "); run a repair of the client");

  // From here the client's own files change; closing the launcher waits.
  writingClientFiles writing;
  std::vector<std::string> written;
  for (staged& a : archives) {
    written.push_back(archiveName(a.number));
    if (a.file)
      a.file->commitTo(join(data, written.back()));
    else
      writeFile(join(data, written.back()), "", fileMode::data);
  }
  for (int b = 0; b < 16; ++b) {
    if (!marked[b]) continue;
    ++versions[b];
    written.push_back(idxName(b, versions[b]));
    refuseLinks(root, join(data, written.back()));
    writeFile(join(data, written.back()), indexes[b].bytes(), fileMode::data);
    indexes[b] = index{};
    storeLE32(shmem, shmemVersion + 4 * size_t(b), versions[b]);
  }
  // Recorded before shmem names them, so that a later update can remove them
  // once nothing does.
  if (!written.empty()) recordWritten(data, written);
  writeFile(shmemPath, shmem, fileMode::data);
  writeFile(join(root, ".build.info"), switchBuildKey(info, B), fileMode::data);
  removeUnused(data, versions, archivesInUse, written);
}

}  // namespace yd
