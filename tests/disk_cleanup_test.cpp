#include "core/update/disk_cleanup.h"

#include <gtest/gtest.h>

#include "core/base/bytes.h"
#include "core/update/storage_patch.h"
#include "temp_dir.h"

namespace yd {
using namespace yd::testing;

// A record that spells the files in use otherwise: on Windows each such
// name is the file in use itself, which the clean-up must never take for an
// unused one. A recorded file in the launcher's own spelling that nothing
// uses still goes.
TEST(DiskCleanup, RemovesOnlyNamesInTheLaunchersOwnSpelling) {
  tempDir dir;
  const std::string data = dir.at("Data", "data");
  std::array<uint32_t, 16> versions{};
  versions.fill(1);
  versions[0] = 0x1c;
  // The backed-up state names the same indexes; none of them is present, so
  // nothing is known of its archives and no archive is removed.
  std::string backup(shmemMinSize, '\0');
  storeLE32(backup, 0, 4);
  for (int b = 0; b < 16; ++b) storeLE32(backup, shmemVersion + 4 * size_t(b), versions[b]);
  plant(join(data, "shmem.launcher-backup"), backup);
  plant(join(data, "000000001c.idx"), "in use");
  plant(join(data, "0000000002.idx"), "unused");
  recordWritten(data, {"000000001C.idx", "000000001c.IDX", "000000001C.IDX", "0000000002.idx"});

  removeUnused(data, versions, {}, {});
  EXPECT_EQ(slurp(join(data, "000000001c.idx")), "in use");
  EXPECT_FALSE(exists(join(data, "0000000002.idx")));
}

}  // namespace yd
