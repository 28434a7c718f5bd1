/*
 * Downloads the blobs of a coming build that the folder lacks into new archives, and records where
 * they lie while the current index versions stay untouched. preloadNext sorts the blobs into held
 * and missing, places the missing ones in archives, fetches into staging files, and commits those
 * files before it writes the record. The sixteen versions read from shmem tell it and
 * dropPreloaded which archives the current build needs, so both read them before they remove
 * anything.
 */
#include "core/update/preload.h"

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/base/md5.h"
#include "core/base/paths.h"
#include "core/fetch/blob_job.h"
#include "core/storage/archive_entry.h"
#include "core/storage/index_file.h"
#include "core/update/archive_layout.h"
#include "core/update/disk_cleanup.h"
#include "core/update/held_storage.h"
#include "core/update/preload_record.h"
#include "core/update/storage_patch.h"
#include "platform/files.h"

namespace yd {
namespace {

// The record and the folder entries; the pre-load writes nothing else.
constexpr uint64_t writeMargin = 1 << 20;

// Reads the current index version of each bucket as little-endian 32-bit numbers, four bytes
// apart. The size test comes before the first load. A file that is too short or does not start
// with 4 raises, which stops the callers while the folder is still unchanged.
std::array<uint32_t, 16> versionsInUse(const std::string& root, const std::string& data) {
  const std::string shmemPath = join(data, "shmem");
  refuseLinks(root, shmemPath);
  std::string shmem = readFile(shmemPath);
  if (shmem.size() < shmemMinSize || loadLE32(shmem, 0) != 4)
    throw failure("unexpected Data/data/shmem (start the game once with Wow-64_Patched.exe, close it, then try again)");
  std::array<uint32_t, 16> versions{};
  for (int b = 0; b < 16; ++b) versions[b] = loadLE32(shmem, shmemVersion + 4 * size_t(b));
  return versions;
}

// The archives the current index versions name: the current build's, never removed here.
std::set<uint32_t> archivesInUse(const std::string& data, const std::array<uint32_t, 16>& versions) {
  std::set<uint32_t> out;
  for (int b = 0; b < 16; ++b) addArchives(readIndex(join(data, idxName(b, versions[b]))), out);
  return out;
}

}  // namespace

preloadCounts preloadNext(const std::string& root, const Manifest& next, tracker& t, const fetchControl& control) {
  const std::string data = join(root, "Data", "data");
  const std::array<uint32_t, 16> versions = versionsInUse(root, data);
  for (const std::string& name : listFolder(data)) refuseLinks(root, join(data, name));
  removeLeftovers(data);

  // Read before the scan, which takes the earlier record into account. Its archive numbers are the
  // top ten bits of a stored location, so they can reach 1023; the clamp below keeps the index
  // into held.recorded under archiveLimit.
  const std::optional<preloadRecord> before = readPreloadRecord(data);
  dropRule drop(data, versions, next);
  heldStorage held = scanHeld(data, versions, next, drop, before ? &*before : nullptr);
  if (before)
    for (uint32_t n : before->archives()) held.recorded[std::min(n, archiveLimit - 1)] = true;

  preloadCounts counts;
  counts.blobs = next.Blobs.size();
  preloadRecord record;
  record.build = next.Build;
  std::vector<size_t> fetch;
  for (size_t n = 0; n < next.Blobs.size(); ++n) {
    const heldBlob& h = held.blobs[n];
    if (!h.intact) {
      fetch.push_back(n);
      continue;
    }
    ++counts.held;
    if (!h.preloaded) continue;  // the current build's own record names it
    // The 40-bit location puts the archive number above 30 bits of offset: archive 5 at offset 256
    // gives 5368709376, stored as 01 40 00 01 00, and shifting right by 30 gives back 5.
    std::string value(idxKeySize, '\0');
    storeBE40(value, 0, (uint64_t(h.archive) << 30) + h.offset);
    storeLE32(value, 5, h.entrySize);
    record.entries[fromHex(next.Blobs[n].EKey)] = value;
  }

  // The same layout rules as an update's: entries from the first free number
  // on, each below 1 GiB of its archive.
  std::vector<staged> archives;
  std::vector<blobJob> jobs;
  // Holds positions rather than pointers: the archives vector may still grow and move its
  // elements, and the staging files are opened only after the space check.
  std::vector<size_t> jobArchive;
  md5 plan;
  plan.update("preload " + next.Build);
  if (!fetch.empty()) archives.push_back({freeArchive(data, held, held.lowestNew), 0, nullptr});
  for (size_t n : fetch) {
    const Blob& bl = next.Blobs[n];
    if (archives.back().size >= offsetLimit)
      archives.push_back({freeArchive(data, held, archives.back().number + 1), 0, nullptr});
    blobJob j = placeBlob(bl, archives.back(), plan);
    if (const heldBlob& base = held.bases[n]; base.intact)
      j.base = heldBase{join(data, archiveName(base.archive)), uint64_t(base.offset) + localHeaderSize,
                        base.entrySize - localHeaderSize, fromHex(bl.Base)};
    jobs.push_back(std::move(j));
    jobArchive.push_back(archives.size() - 1);
  }
  // The digest starts from the build key and goes through placeBlob for each job, so a rerun that
  // plans alike finds its staging files under the same names. Pre-load staging files with other
  // names are removed below.
  const std::string tag = toHex(plan.digest()).substr(0, 8);
  auto stagingName = [&](uint32_t number) { return archiveName(number) + "." + tag + ".preload"; };
  std::set<std::string> current;
  for (const staged& a : archives) current.insert(stagingName(a.number));
  for (const std::string& name : listFolder(data))
    if (preloadStagingNumber(name) && !current.count(name)) removeQuietly(join(data, name));

  uint64_t need = writeMargin;
  for (const staged& a : archives) {
    std::string p = join(data, stagingName(a.number));
    // Bytes already staged are not needed twice: a 700 MB archive with 300 MB on disk adds 400 MB.
    // A staging file larger than planned adds zero, because the unsigned subtraction would wrap.
    uint64_t have = fileExists(p) ? inputFile(p).size() : 0;
    need += a.size > have ? a.size - have : 0;
  }
  uint64_t avail = freeSpace(data);
  if (need > avail)
    throw failure("not enough free space to pre-load the next build on the client's drive: it needs " +
                  megabytes(need) + ", " + megabytes(avail) + " are free");
  for (staged& a : archives) {
    a.file = std::make_unique<stagingFile>(join(data, stagingName(a.number)));
    if (a.file->openedSize() != a.size) a.file->resize(a.size);
  }
  for (size_t k = 0; k < jobs.size(); ++k) jobs[k].file = archives[jobArchive[k]].file.get();
  for (const Blob& bl : next.Blobs) t.total += bl.Size;
  for (size_t n = 0; n < next.Blobs.size(); ++n)
    if (held.blobs[n].intact) t.hold(next.Blobs[n].Size);
  keepProvenInPlace(jobs, t);
  // Taken after keepProvenInPlace so that bytes proven on disk do not count as fetched: 200 here
  // and 600 after the fetch means 400 fetched. A negative difference becomes zero before the
  // unsigned cast.
  const int64_t fetchedBefore = t.done - t.held;
  fetchBlobs(jobs, t, next.Mirrors, control);
  counts.fetchedBytes = uint64_t(std::max<int64_t>(0, t.done - t.held - fetchedBefore));

  // The launcher's record of its files names each archive before it is in
  // place, so that only a recorded file is ever removed; the pre-load record
  // follows the archives it names.
  std::vector<std::string> written;
  for (const staged& a : archives) written.push_back(archiveName(a.number));
  if (!written.empty()) recordWritten(data, written);
  for (staged& a : archives) a.file->commitTo(join(data, archiveName(a.number)));
  for (size_t k = 0; k < jobs.size(); ++k) {
    std::string value(idxKeySize, '\0');
    storeBE40(value, 0, (uint64_t(archives[jobArchive[k]].number) << 30) + jobs[k].entryAt);
    storeLE32(value, 5, uint32_t(jobs[k].size + localHeaderSize));
    record.entries[jobs[k].ekey] = value;
  }
  writePreloadRecord(data, record);
  // An earlier announcement's archives that this one does not use go.
  removeUnused(data, versions, archivesInUse(data, versions), written);
  return counts;
}

void dropPreloaded(const std::string& root) noexcept {
  try {
    const std::string data = join(root, "Data", "data");
    if (!readPreloadRecord(data) && [&] {
          for (const std::string& name : listFolder(data))
            if (preloadStagingNumber(name)) return false;
          return true;
        }())
      return;
    // Read while the record still exists: a bad shmem throws here and leaves the record and its
    // archives as they were. The record then goes before removeUnused runs, so that it no longer
    // speaks for its archives.
    const std::array<uint32_t, 16> versions = versionsInUse(root, data);
    dropPreloadRecord(data);
    for (const std::string& name : listFolder(data))
      if (preloadStagingNumber(name)) removeQuietly(join(data, name));
    removeUnused(data, versions, archivesInUse(data, versions), {});
  } catch (...) {
  }
}

bool preloadedBuild(const std::string& root, const std::string& build) {
  std::optional<preloadRecord> r = readPreloadRecord(join(root, "Data", "data"));
  return r && r->build == build;
}

}  // namespace yd
