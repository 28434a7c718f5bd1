#include "core/update/storage_patch.h"

#include <array>
#include <memory>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/base/md5.h"
#include "core/base/paths.h"
#include "core/base/status.h"
#include "core/server/blob_keys.h"
#include "core/server/patch_server.h"
#include "core/storage/archive_entry.h"
#include "core/storage/backup.h"
#include "core/storage/index_file.h"
#include "core/update/client_writes.h"
#include "platform/files.h"

namespace yd {

namespace {

// Index locations hold 10 bits of archive number and 30 bits of offset.
constexpr uint32_t archiveLimit = 1024;
constexpr uint64_t offsetLimit = uint64_t(1) << 30;

// A new archive assembled in a temporary file in Data/data; it gets its
// "data.NNN" name only when every blob of the update has been verified.
struct newArchive {
  uint32_t number;
  std::unique_ptr<tempFile> file;
};

// Streams one blob into its archive right after the entry header; its key
// is computed on the side by `keys`. A retried attempt starts again from the
// blob's first byte.
class entrySink : public byteSink {
public:
  entrySink(tempFile& f, blobKeys& keys, size_t n) : file_(f), keys_(keys), n_(n), start_(f.size()) {}
  void begin() override {
    file_.truncate(start_);
    keys_.begin(n_);
    length_ = 0;
  }
  void write(std::string_view chunk) override {
    file_.write(chunk);
    keys_.piece(chunk);
    length_ += chunk.size();
  }
  uint64_t length() const { return length_; }

private:
  tempFile& file_;
  blobKeys& keys_;
  size_t n_;
  uint64_t start_;
  uint64_t length_ = 0;
};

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

void update(const std::string& root, const buildInfo& info, const Manifest& man, tracker& t) {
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
  if (md5sum(cfg) != B) throw failure("build config download is corrupt");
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

  // Entries go into the first free archive number; one that would begin at or
  // beyond 1 GiB continues in the next free number, since index records can
  // only point below that.
  std::vector<newArchive> archives;
  uint32_t first = freeArchive(data, archive);
  archives.push_back({first, std::make_unique<tempFile>(join(data, archiveName(first)), fileMode::data)});
  std::array<bool, 16> marked{};

  // Keys are checked in manifest order as their hashing finishes, and all of
  // them before anything is written, so the first bad blob is the one named.
  blobKeys keys;
  size_t checked = 0;
  auto checkKeys = [&](const std::vector<std::string>& found) {
    for (const std::string& key : found) {
      if (key != fromHex(man.Blobs[checked].EKey))
        throw failure("download of " + man.Blobs[checked].Name + " is corrupt");
      ++checked;
    }
  };

  for (size_t n = 0; n < man.Blobs.size(); ++n) {
    const Blob& bl = man.Blobs[n];
    const std::string& E = bl.EKey;
    t.label = "Downloading " + bl.Name;
    say(t.label);
    std::string ekey = fromHex(E);

    if (archives.back().file->size() >= offsetLimit) {
      uint32_t next = freeArchive(data, archives.back().number + 1);
      archives.push_back({next, std::make_unique<tempFile>(join(data, archiveName(next)), fileMode::data)});
    }
    newArchive& arch = archives.back();
    uint32_t offset = uint32_t(arch.file->size());
    uint32_t size = uint32_t(bl.Size) + uint32_t(localHeaderSize);
    arch.file->write(localHeader(ekey, size, arch.number, offset));

    entrySink sink(*arch.file, keys, n);
    download("/tpr/wow/data/" + E.substr(0, 2) + "/" + E.substr(2, 2) + "/" + E, &t, sink);
    keys.end(n);
    if (sink.length() != uint64_t(bl.Size)) throw failure("download of " + bl.Name + " is corrupt");
    checkKeys(keys.doneFrom(checked));

    int b = bucket(ekey);
    indexes[b].set(ekey, arch.number, offset, size);
    marked[b] = true;
  }
  checkKeys(keys.finish(checked));

  say("Installing the update...");
  for (int b = 0; b < 16; ++b)
    if (marked[b] && !indexes[b].fits())
      throw failure("index " + idxName(b, versions[b] + 1) + " would hold more records than its file can (" +
                    std::to_string(indexes[b].records.size()) + " of at most " + std::to_string(indexes[b].capacity()) +
                    "); run a repair of the client");

  // From here the client's own files change; closing the launcher waits.
  writingClientFiles writing;
  for (newArchive& a : archives) a.file->commit();
  for (int b = 0; b < 16; ++b) {
    if (!marked[b]) continue;
    ++versions[b];
    refuseLinks(root, join(data, idxName(b, versions[b])));
    writeFile(join(data, idxName(b, versions[b])), indexes[b].bytes(), fileMode::data);
    storeLE32(shmem, shmemVersion + 4 * size_t(b), versions[b]);
  }
  writeFile(shmemPath, shmem, fileMode::data);
  writeFile(join(root, ".build.info"), switchBuildKey(info, B), fileMode::data);
}

}  // namespace yd
