/*
 * Plans where fetched blobs will lie and picks up what an earlier run left. freeArchive looks for
 * an unused number, placeBlob appends blobs to an archive's plan one after another, and once the
 * files are open keepProvenInPlace counts the bytes already there.
 */
#include "core/update/archive_layout.h"

#include <cstdio>

#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/base/paths.h"
#include "core/storage/archive_entry.h"
#include "core/storage/entry_check.h"
#include "core/update/storage_patch.h"

namespace yd {

// Only looks, reserving nothing: a caller that needs a second archive before the first exists must
// start from the number after it.
uint32_t freeArchive(const std::string& data, const heldStorage& held, uint32_t n) {
  while (n < archiveLimit && (held.recorded[n] || fileExists(join(data, archiveName(n))))) ++n;
  if (n >= archiveLimit)
    throw failure("no free archive number left in Data/data (data.1023 is taken; run a repair of the client)");
  return n;
}

void keepProvenInPlace(std::vector<blobJob>& jobs, tracker& t) {
  for (blobJob& j : jobs) {
    if (j.file->openedSize() <= j.entryAt + localHeaderSize) continue;
    blteVerifier v = provenInPlace(j);
    j.have = v.complete() ? j.size : v.proven();
    if (v.complete() && j.file->readAt(j.entryAt, localHeaderSize) != j.header) finishEntry(*j.file, j.entryAt, j.header);
    t.hold(int64_t(j.have));
  }
}

std::string megabytes(uint64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", double(n) / 1e6);
  return buf;
}

blobJob placeBlob(const Blob& bl, staged& arch, md5& plan) {
  blobJob j;
  j.name = bl.Name;
  j.path = "/tpr/wow/data/" + bl.EKey.substr(0, 2) + "/" + bl.EKey.substr(2, 2) + "/" + bl.EKey;
  j.ekey = fromHex(bl.EKey);
  j.size = uint64_t(bl.Size);
  j.sha256 = fromHex(bl.SHA256);
  // With arch.size 1000 and a 500-byte blob, the header takes 1000 to 1029, the blob starts at
  // 1030 and the next entry at 1530. The order of calls matters, since each place goes into plan.
  j.entryAt = arch.size;
  j.header = localHeader(j.ekey, uint32_t(j.size + localHeaderSize), arch.number, uint32_t(arch.size));
  plan.update(std::to_string(arch.number) + ":" + std::to_string(arch.size) + ":" + j.header);
  arch.size += localHeaderSize + j.size;
  return j;
}

}  // namespace yd
