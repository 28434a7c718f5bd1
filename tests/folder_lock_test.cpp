/*
 * Checks that a folder lock excludes a second holder for as long as the first one lives. The test
 * thread holds the lock in a scope of its own while tryLock probes from another thread, and an
 * empty string means the probe got the lock. A refusal is compared with the folder spelled as the
 * caller gave it.
 */
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <future>

#include "core/base/failure.h"
#include "temp_dir.h"

namespace yd {
using namespace yd::testing;

namespace {
// Tries the lock from another thread, as another process would: a Windows
// mutex lets its owning thread in again.
std::string tryLock(const std::string& folder) {
  // get() waits for the thread, whose lock is already destroyed by then, so a successful probe
  // leaves nothing held.
  return std::async(std::launch::async,
                    [folder] {
                      try {
                        folderLock l(folder);
                        return std::string();
                      } catch (const failure& f) {
                        return std::string(f.what());
                      }
                    })
      .get();
}
}  // namespace

TEST(FolderLock, OneHolderPerFolderUntilItLetsGo) {
  tempDir d, other;
  {
    folderLock held(d.str());
    EXPECT_EQ(tryLock(d.str()), folderBusyText(d.str()));
    EXPECT_EQ(tryLock(d.at(".")), folderBusyText(d.at("."))) << "the same folder spelled otherwise";
    EXPECT_EQ(tryLock(other.str()), "") << "another folder is free";
  }
  EXPECT_EQ(tryLock(d.str()), "");
  EXPECT_EQ(tryLock(d.at("missing")), "") << "a folder that cannot be opened is not locked";
  EXPECT_EQ(folderBusyText("C:\\Games\\WoW"),
            "another Yarrowdune launcher or yarrowdune-cli is working on C:\\Games\\WoW: wait until it has finished, "
            "then try again");
}

}  // namespace yd
