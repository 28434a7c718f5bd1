#include "core/update/storage_patch.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/base/md5.h"
#include "core/base/sha256.h"
#include "core/base/paths.h"
#include "core/base/status.h"
#include "core/server/patch_server.h"
#include "core/server/pending_download.h"
#include "core/storage/archive_entry.h"
#include "core/storage/backup.h"
#include "core/storage/index_file.h"
#include "core/storage/blte_stream.h"
#include "core/fetch/blob_fetch.h"
#include "core/storage/index_merge.h"
#include "core/update/archive_layout.h"
#include "core/update/client_writes.h"
#include "core/update/compaction.h"
#include "core/update/disk_cleanup.h"
#include "core/update/held_storage.h"
#include "core/update/install_batch.h"
#include "core/update/installed_update.h"
#include "core/update/preload_record.h"
#include "platform/files.h"

namespace yd {

namespace {

// A moved-entries archive takes no more entries once it holds this much.
constexpr uint64_t movedArchiveSize = uint64_t(40) << 20;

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

// Entries moved out of compacted archives have lived through builds and are
// likely to live on, while the new build's blobs are the likeliest to die at
// the next: kept apart, a moved entry is not moved again at every update.
void startMovedArchive(const std::string& data, const heldStorage& held, std::vector<staged>& archives) {
  archives.push_back({freeArchive(data, held, archives.empty() ? held.lowestNew : archives.back().number + 1), 0, nullptr});
}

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

// The build config, fetched beside the blobs rather than a round trip
// before them. It is checked before it is stored, and its failure stays the
// update's failure ahead of anything that came after it when it was
// fetched first; the staging archives this run created then go again, so
// that a bad config leaves the client as it was. A config that fails while
// the blobs download stops them: nothing fetched after it would be kept.
class buildConfig {
public:
  explicit buildConfig(const Manifest& man)
      : fetch_("/tpr/wow/config/" + man.Build.substr(0, 2) + "/" + man.Build.substr(2, 2) + "/" + man.Build,
               [build = man.Build, sha256 = man.BuildSHA256](const std::string& cfg) {
                 // MD5 can be collided: a signed manifest's SHA-256 binds the config too.
                 if (md5sum(cfg) != build || (!sha256.empty() && sha256sum(cfg) != sha256))
                   throw failure("build config download is corrupt");
               }) {}

  // A staging archive this run created.
  void created(const std::string& path) { created_.push_back(path); }

  // Whether the config has already failed; never waits.
  bool failed() const { return fetch_.failed(); }

  // The checked config; raises the download's failure or "build config
  // download is corrupt".
  std::string take() {
    taken_ = failed_ = true;
    std::string cfg = fetch_.take();
    failed_ = false;
    return cfg;
  }

  // Once a run failed and its staging archives are closed: the config's own
  // failure, if it has one, replaces the run's.
  void failFirst() {
    try {
      if (!taken_) take();
    } catch (...) {
      failed_ = true;
    }
    if (!failed_) return;
    for (const std::string& p : created_) removeQuietly(p);
    take();
  }

private:
  std::vector<std::string> created_;
  bool taken_ = false, failed_ = false;
  pendingDownload fetch_;
};

void patchStorage(const std::string& root, const buildInfo& info, const Manifest& man, tracker& t,
                  patchCounts* counts, std::optional<buildConfig>& config);

// The build config's file, its folders made.
std::string configPlace(const std::string& root, const std::string& B) {
  std::string cfgDir = join(root, "Data", "config", B.substr(0, 2), B.substr(2, 2));
  refuseLinks(root, join(cfgDir, B));
  makeDirs(cfgDir);
  return join(cfgDir, B);
}

// The end of every update, once everything shmem is to name is in place or
// in `batch`: shmem switches onto `versions`, then .build.info onto B, each
// on disk under its name before the next.
void switchOver(installBatch& batch, const std::string& root, const buildInfo& info, const std::string& B,
                std::string shmem, const std::array<uint32_t, 16>& versions) {
  for (int b = 0; b < 16; ++b) storeLE32(shmem, shmemVersion + 4 * size_t(b), versions[b]);
  tempFile& newShmem = batch.held(join(root, "Data", "data", "shmem"));
  newShmem.write(shmem);
  tempFile& newInfo = batch.held(join(root, ".build.info"));
  newInfo.write(switchBuildKey(info, B));
  batch.commit();
  newShmem.commit();
  newInfo.commit();
}

// A killed run left the build's update whole in place: only the switch and
// what follows it remain, and nothing is fetched but the build config.
void switchToInstalled(const std::string& root, const buildInfo& info, const Manifest& man, tracker& t,
                       patchCounts* counts, buildConfig& config, const std::string& shmem,
                       const installedUpdate& installed) {
  const std::string data = join(root, "Data", "data");
  for (const Blob& bl : man.Blobs) t.hold(bl.Size);
  if (counts) counts->checked = man.Blobs.size();
  std::string cfg = config.take();
  std::string cfgFile = configPlace(root, man.Build);
  say("Installing the update...");
  writingClientFiles writing;
  for (const std::string& name : listFolder(data))
    if (isStagingName(name)) removeQuietly(join(data, name));
  installBatch batch;
  batch.file(cfgFile).write(cfg);
  switchOver(batch, root, info, man.Build, shmem, installed.versions);
  removeUnused(data, installed.versions, installed.archives, installed.indexFiles);
}

}  // namespace

void update(const std::string& root, const buildInfo& info, const Manifest& man, tracker& t, patchCounts* counts) {
  std::optional<buildConfig> config;
  try {
    patchStorage(root, info, man, t, counts, config);
  } catch (...) {
    if (config) config->failFirst();
    throw;
  }
}

namespace {

void patchStorage(const std::string& root, const buildInfo& info, const Manifest& man, tracker& t,
                  patchCounts* counts, std::optional<buildConfig>& config) {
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
  config.emplace(man);

  std::array<uint32_t, 16> versions{};
  for (int b = 0; b < 16; ++b) {
    versions[b] = loadLE32(shmem, shmemVersion + 4 * size_t(b));
    refuseLinks(root, join(data, idxName(b, versions[b])));
  }
  if (std::optional<installedUpdate> installed = findInstalled(data, versions, man))
    return switchToInstalled(root, info, man, t, counts, *config, shmem, *installed);
  // The indexes are read one bucket at a time, here and when the new
  // versions are written, so that memory does not grow with the client.
  dropRule drop(data, versions, man);
  // What a pre-load of this build, or of one announced after it, holds.
  const std::optional<preloadRecord> preloaded = readPreloadRecord(data);
  heldStorage held = scanHeld(data, versions, man, drop, preloaded ? &*preloaded : nullptr);
  // A new archive takes no number a pre-load holds or is staging.
  if (preloaded)
    for (uint32_t n : preloaded->archives()) held.recorded[std::min<uint32_t>(n, archiveLimit - 1)] = true;
  for (const std::string& name : listFolder(data))
    if (std::optional<uint32_t> n = preloadStagingNumber(name); n && *n < archiveLimit) held.recorded[*n] = true;

  // A blob the client already stores intact is not fetched: its record stays.
  std::vector<size_t> fetch;
  for (size_t n = 0; n < man.Blobs.size(); ++n) {
    if (held.blobs[n].intact)
      t.hold(man.Blobs[n].Size);  // shows as done: the progress covers the whole update
    else
      fetch.push_back(n);
  }
  const std::set<uint32_t> compacted = archivesToCompact(data, held);
  const std::vector<size_t> moved = movedBlobs(held, compacted);

  // Every entry's place follows from the sizes: entries go into the first free
  // archive number, and one that would begin at or beyond 1 GiB continues in
  // the next free number, since index records can only point below that.
  // Fetched blobs come first, then, in archives of their own, the entries
  // moved out of compacted archives. Moved archives are kept small: a later
  // death among their entries then leaves a small archive mostly dead, which
  // moves little, rather than a large one mostly alive, which moves much.
  std::vector<staged> archives;
  std::vector<blobJob> jobs, copies;
  std::vector<size_t> jobArchive, copyArchive;  // per job and copy, its archive in `archives`
  std::array<bool, 16> marked = held.drops;
  if (!fetch.empty() || man.Blobs.empty()) archives.push_back({freeArchive(data, held, held.lowestNew), 0, nullptr});
  md5 plan;
  plan.update(B);
  auto place = [&](const Blob& bl, std::vector<blobJob>& into, std::vector<size_t>& where, uint64_t limit) {
    if (archives.back().size >= limit)
      archives.push_back({freeArchive(data, held, archives.back().number + 1), 0, nullptr});
    blobJob j = placeBlob(bl, archives.back(), plan);
    marked[bucket(j.ekey)] = true;
    into.push_back(std::move(j));
    where.push_back(archives.size() - 1);
  };
  for (size_t n : fetch) {
    place(man.Blobs[n], jobs, jobArchive, offsetLimit);
    // What the client holds of the blob's earlier version spares fetching it,
    // and so does what still checks out of a damaged copy of the blob itself.
    if (const heldBlob& base = held.bases[n]; base.intact)
      jobs.back().base = heldBase{join(data, archiveName(base.archive)), uint64_t(base.offset) + localHeaderSize,
                                  base.entrySize - localHeaderSize, fromHex(man.Blobs[n].Base)};
    else if (const heldBlob& own = held.blobs[n]; own.placed)
      jobs.back().base = heldBase{join(data, archiveName(own.archive)), uint64_t(own.offset) + localHeaderSize,
                                  own.entrySize - localHeaderSize, jobs.back().ekey};
  }
  if (!moved.empty()) startMovedArchive(data, held, archives);
  for (size_t n : moved) place(man.Blobs[n], copies, copyArchive, movedArchiveSize);
  const std::string tag = toHex(plan.digest()).substr(0, 8);

  // Known before the first byte is fetched: the records of fetched blobs are
  // new or replace one that was not kept.
  std::array<std::set<std::string>, 16> fetchedKeys;
  for (const blobJob& j : jobs) fetchedKeys[bucket(j.ekey)].insert(j.ekey.substr(0, idxKeySize));
  for (size_t n = 0; n < man.Blobs.size(); ++n) {
    if (!held.blobs[n].preloaded) continue;
    std::string ekey = fromHex(man.Blobs[n].EKey);
    fetchedKeys[bucket(ekey)].insert(ekey.substr(0, idxKeySize));
    marked[bucket(ekey)] = true;
  }
  for (int b = 0; b < 16; ++b) {
    size_t records = held.kept[b] + fetchedKeys[b].size();
    if (marked[b] && records > held.capacity[b])
      throw failure("index " + idxName(b, versions[b] + 1) + " would hold more records than its file can (" +
                    std::to_string(records) + " of at most " + std::to_string(held.capacity[b]) +
                    "); run a repair of the client");
  }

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
    uint64_t staged = a.size == 0 || !fileExists(p) ? 0 : inputFile(p).size();
    need += a.size > staged ? a.size - staged : 0;
  }
  uint64_t avail = freeSpace(data);
  if (need > avail)
    throw failure("not enough free space for the update on the client's drive: it needs " + megabytes(need) + ", " +
                  megabytes(avail) + " are free");
  for (staged& a : archives) {
    if (a.size == 0) continue;  // an empty patch writes its empty archive directly
    std::string p = join(data, stagingName(a.number));
    if (!fileExists(p)) config->created(p);
    a.file = std::make_unique<stagingFile>(p);
    if (a.file->openedSize() != a.size) a.file->resize(a.size);
  }
  for (size_t k = 0; k < jobs.size(); ++k) jobs[k].file = archives[jobArchive[k]].file.get();
  for (size_t k = 0; k < copies.size(); ++k) copies[k].file = archives[copyArchive[k]].file.get();

  // What an interrupted run of the same plan proved stays and is not fetched again.
  keepProvenInPlace(jobs, t);

  // The new records of each bucket, one per key: a fetched blob's record
  // wins over a moved entry's, and of equal keys the later blob's. Every
  // place follows from the plan, so they are known before the first byte.
  std::array<std::map<std::string, std::string>, 16> added;
  std::set<uint32_t> archivesInUse;
  for (uint32_t n : held.named)
    if (!compacted.count(n)) archivesInUse.insert(n);
  auto record = [&](const blobJob& j, const staged& arch) {
    std::string value(idxKeySize, '\0');
    storeBE40(value, 0, (uint64_t(arch.number) << 30) + j.entryAt);
    storeLE32(value, 5, uint32_t(j.size + localHeaderSize));
    std::string key = j.ekey.substr(0, idxKeySize);
    added[bucket(key)][key] = value;
    archivesInUse.insert(arch.number);
  };
  // Pre-loaded blobs stay where the pre-load put them; only their records are new.
  for (size_t n = 0; n < man.Blobs.size(); ++n) {
    const heldBlob& h = held.blobs[n];
    if (!h.preloaded) continue;
    std::string value(idxKeySize, '\0');
    storeBE40(value, 0, (uint64_t(h.archive) << 30) + h.offset);
    storeLE32(value, 5, h.entrySize);
    std::string key = fromHex(man.Blobs[n].EKey).substr(0, idxKeySize);
    added[bucket(key)][key] = value;
    archivesInUse.insert(h.archive);
  }
  for (size_t k = 0; k < copies.size(); ++k) record(copies[k], archives[copyArchive[k]]);
  for (size_t k = 0; k < jobs.size(); ++k) record(jobs[k], archives[jobArchive[k]]);

  // While the blobs download, each touched bucket's new index version is
  // written beside its target and flushed, so that after the download only
  // the archives and a few small files are left to flush. Nothing names
  // these files before the switch, and a failed update takes its temporary
  // files with it. The record of what the launcher wrote takes its name
  // first of all: a run killed after an archive or index version is in place
  // and before the switch leaves it recorded, and only a recorded file is
  // ever removed.
  installBatch batch;
  std::array<uint32_t, 16> newVersions = versions;
  std::vector<std::string> written;
  for (int b = 0; b < 16; ++b)
    if (marked[b]) written.push_back(idxName(b, ++newVersions[b]));
  for (const staged& a : archives) written.push_back(archiveName(a.number));
  // A future of std::async waits for its task when it goes, on every way
  // out: the batch the task fills outlives it.
  std::future<void> early = std::async(std::launch::async, [&] {
    if (!written.empty()) {
      tempFile& f = batch.file(join(data, writtenRecordName));
      f.write(recordWith(data, written));
      f.sync();
    }
    for (int b = 0; b < 16; ++b) {
      if (!marked[b]) continue;
      std::string entries;
      for (const auto& [key, value] : added[b]) entries += key + value;
      std::string file = mergedIndex(readIndex(join(data, idxName(b, versions[b]))), entries,
                                     [&](std::string_view key, std::string_view value) { return !drop.drops(b, key, value); });
      std::string target = join(data, idxName(b, newVersions[b]));
      refuseLinks(root, target);
      tempFile& f = batch.file(target);
      f.write(file);
      f.sync();
    }
  });
  if (counts) {
    counts->checked = man.Blobs.size();
    for (const blobJob& j : jobs) counts->fetched += j.have < j.size ? 1 : 0;
  }
  // What crossed the network, not the blobs' sizes: a blob assembled from a
  // held base fetches only its changed chunks.
  const int64_t fetchedBefore = t.done - t.held;
  fetchBlobs(jobs, t, man.Mirrors, fetchControl{[&] { return config->failed(); }, downloadsPaused, serverSpeaksHttp2()});
  if (counts) counts->fetchedBytes = uint64_t(std::max<int64_t>(0, t.done - t.held - fetchedBefore));
  for (size_t k = 0; k < copies.size(); ++k) {
    blobJob& c = copies[k];
    if (c.file->openedSize() > c.entryAt + localHeaderSize && provenInPlace(c).complete() &&
        c.file->readAt(c.entryAt, localHeaderSize) == c.header)
      continue;
    copyEntry(data, held.blobs[moved[k]], c);
  }
  std::string cfg = config->take();
  early.get();
  std::string cfgFile = configPlace(root, B);

  say("Installing the update...");

  // From here the client's own files change; closing the launcher waits.
  // Everything shmem is to name reaches the disk, under its name, before
  // shmem is switched, and shmem before .build.info.
  writingClientFiles writing;
  batch.file(cfgFile).write(cfg);
  for (staged& a : archives) {
    if (a.file)
      batch.add(*a.file, join(data, archiveName(a.number)));
    else
      batch.file(join(data, archiveName(a.number)));
  }
  switchOver(batch, root, info, B, shmem, newVersions);
  // The pre-loaded build is current: its index versions name what it held.
  if (preloaded && preloaded->build == B) dropPreloadRecord(data);
  removeUnused(data, newVersions, archivesInUse, written);
}

}  // namespace

}  // namespace yd
