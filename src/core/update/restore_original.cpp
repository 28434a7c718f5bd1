#include "core/update/restore_original.h"

#include <array>

#include "core/base/bytes.h"
#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/storage/backup.h"
#include "core/update/client_leftovers.h"
#include "core/update/disk_cleanup.h"
#include "core/update/preload_record.h"
#include "core/update/storage_patch.h"
#include "platform/files.h"

namespace yd {

void restoreOriginal(const std::string& root) {
  // Nothing is removed before both files are back: a kill up to then leaves
  // the updated storage whole, and afterwards only files that the original
  // state never reads go.
  restore(root);
  std::string data = join(root, "Data", "data");
  // What an interrupted run (an update, or a restore) left half-written.
  // restore() refused links on the way to shmem, so Data/data is no link.
  removeClientLeftovers(root);
  removeLeftovers(data);
  try {
    std::string shmem = readFile(join(data, "shmem"));
    if (shmem.size() < shmemMinSize || loadLE32(shmem, 0) != 4) return;
    std::array<uint32_t, 16> versions{};
    for (size_t b = 0; b < 16; ++b) versions[b] = loadLE32(shmem, shmemVersion + 4 * b);
    // Whatever was pre-loaded goes too; a pre-load stages only in Data/data.
    dropPreloadRecord(data);
    for (const std::string& name : listFolder(data))
      if (preloadStagingNumber(name)) removeQuietly(join(data, name));
    removeUnused(data, versions, {}, {});
    // With all it listed gone, the record goes too.
    std::string record = join(data, writtenRecordName);
    std::string left;
    if (readFileIfPresent(record, left) && left.empty()) removeQuietly(record);
  } catch (const failure&) {
  }
}

}  // namespace yd
