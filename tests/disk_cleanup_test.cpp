#include "core/update/disk_cleanup.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "core/base/bytes.h"
#include "core/base/paths.h"
#include "core/storage/backup.h"
#include "core/update/restore_original.h"
#include "core/update/storage_patch.h"
#include "fixture/client_fixture.h"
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
  plant(join(data, "000000001d.idx"), "unused");
  recordWritten(data, {"000000001C.idx", "000000001c.IDX", "000000001C.IDX", "000000001d.idx"});

  removeUnused(data, versions, {}, {});
  EXPECT_EQ(slurp(join(data, "000000001c.idx")), "in use");
  EXPECT_FALSE(exists(join(data, "000000001d.idx")));
}

namespace {

// Every file of a folder (not below it) and its bytes.
std::map<std::string, std::string> filesOf(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const std::string& name : listing(folder))
    if (!std::filesystem::is_directory(join(folder, name))) out[name] = slurp(join(folder, name));
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The record is the launcher's own file, but anything can have written it:
// it names every file of the original client (in use or an older index
// version beside one), in other spellings and outside Data/data. The
// launcher has moved bucket 0 on by two versions and written two archives,
// of which the current state uses one. Clean-up, and a restore after it, take
// only the launcher's files that nothing uses; with an original index that
// cannot be read, no archive at all.
TEST(DiskCleanup, RemovesOnlyWhatTheLauncherWroteWhateverTheRecordNames) {
  for (bool originalReadable : {true, false}) {
    SCOPED_TRACE(originalReadable ? "the original indexes read" : "an original index cannot be read");
    tempDir dir;
    fixture::clientFixture f = fixture::makeClientFixture(dir.str());
    const std::string data = dir.at("Data", "data");
    backup(dir.at(".build.info"));
    backup(join(data, "shmem"));
    if (!originalReadable) plant(join(data, idxName(5, f.versions[5])), "damaged");
    const std::map<std::string, std::string> original = filesOf(data);
    const std::string buildInfo = slurp(dir.at(".build.info"));

    std::array<uint32_t, 16> current = f.versions;
    const std::string unusedIndex = idxName(0, current[0] + 1), usedIndex = idxName(0, current[0] + 2);
    current[0] += 2;
    plant(join(data, unusedIndex), original.at(idxName(0, f.versions[0])));
    plant(join(data, usedIndex), original.at(idxName(0, f.versions[0])));
    plant(join(data, "data.010"), "in use");
    plant(join(data, "data.011"), "unused");
    std::vector<std::string> record = {unusedIndex, usedIndex, "data.010", "data.011", "../.build.info",
                                       join(data, "data.000"), "Data/data/data.001", "..\\Wow-64_Custom.exe"};
    for (const auto& [name, bytes] : original) {
      record.push_back(name);
      record.push_back(upper(name));
      record.push_back(name + ".");
      record.push_back(name + " ");
    }
    recordWritten(data, record);

    removeUnused(data, current, {10}, {});
    for (const auto& [name, bytes] : original) {
      ASSERT_TRUE(exists(join(data, name))) << name;
      EXPECT_EQ(slurp(join(data, name)), bytes) << name;
    }
    EXPECT_FALSE(exists(join(data, unusedIndex)));
    EXPECT_TRUE(exists(join(data, usedIndex)));
    EXPECT_TRUE(exists(join(data, "data.010")));
    EXPECT_EQ(exists(join(data, "data.011")), !originalReadable);

    // Back to the original: what the launcher wrote goes, nothing of the client does.
    restoreOriginal(dir.str());
    EXPECT_EQ(slurp(dir.at(".build.info")), buildInfo);
    for (const auto& [name, bytes] : original) {
      ASSERT_TRUE(exists(join(data, name))) << name;
      EXPECT_EQ(slurp(join(data, name)), bytes) << name;
    }
    EXPECT_FALSE(exists(join(data, usedIndex)));
    EXPECT_EQ(exists(join(data, "data.010")), !originalReadable);
  }
}

}  // namespace yd
