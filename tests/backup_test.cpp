/*
 * Runs backup and restore on real files in a temporary game folder, which the client fixture fills
 * anew for each test. The tests change those files or put folders in their place, then read back
 * contents and folder listings. Restore takes the build info file before shmem, and several tests
 * rely on that order to reach the second file. Failures come as exceptions whose text the tests
 * compare.
 */
#include "core/storage/backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "temp_dir.h"

namespace yd {
namespace {
using namespace yd::testing;

// A game folder with the two client files that backups cover.
struct client {
  // Must stay the first member: the two paths below are built from it, and members are initialised
  // in the order of their declaration.
  tempDir d;
  std::string buildInfo = d.at(".build.info");
  std::string shmem = d.at("Data", "data", "shmem");
  client() {
    plant(buildInfo, "build info, first\r\n");
    // The length is given because the text holds NUL bytes, at the first of which a plain literal
    // would end: 1 + 3 + 5 = 9.
    plant(shmem, std::string("\x04\0\0\0shmem", 9));
  }
};

std::string noBackupOf(const std::string& path) {
  return "no backup of " + path + " (the launcher never changed this client)";
}

// Passes only when restore throws a failure with exactly this message; ADD_FAILURE records a
// return without one and does not throw itself.
void expectFailure(const std::string& root, const std::string& message) {
  try {
    restore(root);
    ADD_FAILURE() << "restore succeeded; expected " << message;
  } catch (const failure& f) {
    EXPECT_EQ(f.what(), message);
  }
}

TEST(Backup, CopiesOnceAndNeverOverwrites) {
  client c;
  backup(c.buildInfo);
  EXPECT_EQ(slurp(c.buildInfo + ".launcher-backup"), "build info, first\r\n");
  plant(c.buildInfo, "build info, second\n");
  backup(c.buildInfo);
  EXPECT_EQ(slurp(c.buildInfo + ".launcher-backup"), "build info, first\r\n");
}

TEST(Backup, TakesAFolderOfTheBackupsNameForABackup) {
  client c;
  std::filesystem::create_directory(c.shmem + ".launcher-backup");
  backup(c.shmem);
  EXPECT_TRUE(std::filesystem::is_directory(c.shmem + ".launcher-backup"));
  // Restore needs this first backup to get past the build info file and reach shmem, where the
  // folder does not count as a backup.
  backup(c.buildInfo);
  expectFailure(c.d.str(), noBackupOf(c.shmem));
}

TEST(Backup, MakesNoBackupOfAnUnreadableFile) {
  client c;
  std::string absent = c.d.at("absent");
  EXPECT_THROW(backup(absent), failure);
  EXPECT_FALSE(exists(absent + ".launcher-backup"));
}

TEST(Backup, RestoreWritesBothFilesBackAndKeepsTheBackups) {
  client c;
  backup(c.buildInfo);
  backup(c.shmem);
  // The second run shows that a restore does not use up the backups.
  for (int run = 0; run < 2; ++run) {
    plant(c.buildInfo, "updated");
    plant(c.shmem, "updated");
    restore(c.d.str());
    EXPECT_EQ(slurp(c.buildInfo), "build info, first\r\n") << "run " << run;
    EXPECT_EQ(slurp(c.shmem), std::string("\x04\0\0\0shmem", 9)) << "run " << run;
    EXPECT_TRUE(exists(c.buildInfo + ".launcher-backup"));
    EXPECT_TRUE(exists(c.shmem + ".launcher-backup"));
  }
  // The full listing also shows that no temporary file stays behind.
  EXPECT_EQ(listing(c.d.at("Data", "data")), (std::vector<std::string>{"shmem", "shmem.launcher-backup"}));
}

TEST(Backup, RestoreOfANeverUpdatedClientChangesNothing) {
  client c;
  expectFailure(c.d.str(), noBackupOf(c.buildInfo));
  EXPECT_EQ(slurp(c.buildInfo), "build info, first\r\n");
  EXPECT_EQ(listing(c.d.str()), (std::vector<std::string>{".build.info", "Data"}));
}

// Restoring is not all or nothing: the build info file is already written back when the missing
// shmem backup stops the run, and it stays so.
TEST(Backup, RestoreStopsAtTheFirstMissingBackup) {
  client c;
  backup(c.buildInfo);
  plant(c.buildInfo, "updated");
  plant(c.shmem, "updated");
  expectFailure(c.d.str(), noBackupOf(c.shmem));
  EXPECT_EQ(slurp(c.buildInfo), "build info, first\r\n");
  EXPECT_EQ(slurp(c.shmem), "updated");
}

// The player sees the client file that could not be written back.
TEST(Backup, ARestoreThatCannotWriteNamesTheClientFile) {
  client c;
  backup(c.buildInfo);
  std::filesystem::remove(c.buildInfo);
  // A folder in the file's place makes the write fail while its backup is still readable.
  std::filesystem::create_directory(c.buildInfo);
  try {
    restore(c.d.str());
    ADD_FAILURE() << "restored into a folder";
  } catch (const failure& f) {
    // Searching backwards from position 0 matches only a prefix, which leaves the reason after the
    // colon open.
    EXPECT_EQ(std::string(f.what()).rfind("write " + c.buildInfo + ": ", 0), 0u) << f.what();
  }
  EXPECT_EQ(listing(c.d.str()), (std::vector<std::string>{".build.info", ".build.info.launcher-backup", "Data"}));
}

// A backup of zero bytes must still count as one; otherwise restore would report it missing.
TEST(Backup, AnEmptyFileRoundTripsEmpty) {
  client c;
  plant(c.buildInfo, "");
  plant(c.shmem, "");
  backup(c.buildInfo);
  backup(c.shmem);
  EXPECT_TRUE(exists(c.buildInfo + ".launcher-backup"));
  EXPECT_EQ(slurp(c.buildInfo + ".launcher-backup"), "");
  plant(c.buildInfo, "updated");
  restore(c.d.str());
  EXPECT_EQ(slurp(c.buildInfo), "");
  EXPECT_EQ(slurp(c.shmem), "");
}

}  // namespace
}  // namespace yd
