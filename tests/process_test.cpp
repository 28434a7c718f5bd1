#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "core/base/failure.h"
#include "core/base/md5.h"
#include "core/update/game_exe.h"
#include "temp_dir.h"

namespace yd {
using namespace yd::testing;
using namespace std::chrono_literals;

namespace {
// Waits for a file the child writes; the launcher itself never waits.
bool appears(const std::string& path) {
  for (int i = 0; i < 500 && !exists(path); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);  // the child's write may still be in flight
  return exists(path);
}
}  // namespace

TEST(StartProcess, RunsInTheFolderWithEveryArgumentWhole) {
  tempDir d;
  plant(d.at("work", "keep"), "");
  // A relative program path is the launcher's, not the child's.
  plant(d.at("prog.sh"), "#!/bin/sh\nprintf '%s|' \"$PWD\" \"$#\" \"$@\" > out.txt\n");
  std::filesystem::permissions(d.at("prog.sh"), std::filesystem::perms::owner_all);
  startProcess(d.at("prog.sh"), {"a b", "it's \"quoted\"", "$HOME;x"}, d.at("work"));
  ASSERT_TRUE(appears(d.at("work", "out.txt")));
  EXPECT_EQ(slurp(d.at("work", "out.txt")), d.at("work") + "|3|a b|it's \"quoted\"|$HOME;x|");
}

TEST(StartProcess, ReportsWhatCannotBeStarted) {
  tempDir d;
  const struct {
    std::string program, dir;
  } cases[] = {
      {d.at("missing"), ""},
      {"/bin/true", d.at("no-such-folder")},
  };
  for (const auto& c : cases) {
    try {
      startProcess(c.program, {}, c.dir);
      ADD_FAILURE() << c.program << " in " << c.dir << " started";
    } catch (const failure& e) {
      EXPECT_EQ(std::string(e.what()).rfind("start " + c.program + ": ", 0), 0u) << e.what();
    }
  }
}

TEST(StartProcess, LeavesNoZombies) {
  for (int i = 0; i < 5; ++i) startProcess("true", {}, "");
  std::this_thread::sleep_for(300ms);
  // Every child has been collected: none is left for this process to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}


// Play starts only the executable that the update check accepted: one that
// was replaced since is refused, and nothing runs.
TEST(StartGame, StartsOnlyTheExecutableTheCheckAccepted) {
  tempDir d;
  const std::string game = "#!/bin/sh\ntouch started\n";
  const std::string gameMD5 = md5sum(game);
  plant(d.at("Wow-64_Custom.exe"), "#!/bin/sh\ntouch planted\n");
  std::filesystem::permissions(d.at("Wow-64_Custom.exe"), std::filesystem::perms::owner_all);
  try {
    startGame(d.str(), gameMD5);
    ADD_FAILURE() << "a replaced executable started";
  } catch (const failure& f) {
    EXPECT_STREQ(f.what(), "Wow-64_Custom.exe changed after the update check: press \xE2\x9F\xB3 to check it again.");
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(exists(d.at("planted")));

  plant(d.at("Wow-64_Custom.exe"), game);
  startGame(d.str(), gameMD5);
  EXPECT_TRUE(appears(d.at("started")));
}

}  // namespace yd
