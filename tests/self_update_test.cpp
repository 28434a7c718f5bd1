// The self-update of a real, running executable: a copy of the stand-in
// (self_update_standin.cpp) updates itself from a loopback server, and the
// build it starts reports the arguments it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/base/failure.h"
#include "core/base/bytes.h"
#include "core/base/md5.h"
#include "core/base/program_image.h"
#include "core/base/sha256.h"
#include "core/base/paths.h"
#include "platform/files.h"
#include "platform/process.h"
#include "program_headers.h"
#include "report_fields.h"
#include "run_program.h"
#include "temp_dir.h"
#include "test_server.h"

namespace yd {
namespace {

struct report {
  std::string outcome;
  std::vector<std::string> said, args;
};

report parseReport(const std::string& data) {
  testing::reportFields f(data, "the self-update report");
  report r;
  r.outcome = f.next();
  r.said = f.list();
  r.args = f.list();
  return r;
}

// Waits for the report of the build whose file has `md5`: a build started by
// another one is not ours to wait for.
report awaitReport(const std::string& reports, const std::string& md5) {
  std::string path = join(reports, md5);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fileExists(path)) {
    if (std::chrono::steady_clock::now() > deadline) throw failure("no report at " + path);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return parseReport(readFile(path));
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A launcher folder (with a space in its path) holding a copy of the stand-in
// as Launcher.exe, a report folder, and a loopback server.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in lies beside this test, named as the platform names programs.
    std::string self = exePath();
    bool dotExe = self.size() > 4 && self.compare(self.size() - 4, 4, ".exe") == 0;
    current = readFile(join(dirName(self), dotExe ? "self_update_standin.exe" : "self_update_standin"));
    // Bytes after a program's image are ignored by the loader: the same
    // program, another MD5.
    next = current + std::string("\0server build", 13);
    makeDirs(folder);
    makeDirs(reports);
    writeFile(exe, current, fileMode::executable);
    testing::setEnv("YD_STANDIN_SERVER", srv.url());
    testing::setEnv("YD_STANDIN_REPORTS", reports);
    testing::setEnv("YD_STANDIN_LAUNCHER", "/launcher/Launcher.exe");
    testing::setEnv("YD_STANDIN_MD5", md5sum(next));
  }

  // The current build alone in the folder, once the builds that an earlier
  // run started have ended and freed their files.
  void startAfresh() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      try {
        removeQuietly(exe + ".old");
        writeFile(exe, current, fileMode::executable);
        if (!fileExists(exe + ".old")) return;
      } catch (const failure&) {
        if (std::chrono::steady_clock::now() > deadline) throw;
      }
      if (std::chrono::steady_clock::now() > deadline) throw failure("the folder stays busy");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  testing::tempDir dir;
  testing::testServer srv;
  std::string folder = dir.at("Yarrowdune Launcher");
  std::string reports = dir.at("reports");
  std::string exe = join(folder, "Launcher.exe");
  std::string current, next;
};

TEST_F(SelfUpdate, StartsTheNewBuildWithItsArgumentsAndALaterRunRemovesTheOld) {
  srv.set("/launcher/Launcher.exe", {.body = next});
  const std::vector<std::string> args = {"--dir",
                                         "C:\\Games\\World of Warcraft\\",
                                         "",
                                         "two words",
                                         "quote\"inside",
                                         "a\\\\\"b",
                                         "trailing\\",
                                         "\\\\server\\share\\",
                                         "\xc3\xa9t\xc3\xa9",
                                         "restore"};

  ASSERT_EQ(testing::runToEnd(exe, args), 0);
  report old = awaitReport(reports, md5sum(current));
  EXPECT_EQ(old.outcome, "replaced");
  EXPECT_EQ(old.said, std::vector<std::string>{"Updating the launcher..."});
  EXPECT_EQ(readFile(exe), next);
  // The old build stays beside it while it may still run; the started build
  // may already have found it free and removed it, since the old one has ended.
  try {
    EXPECT_EQ(readFile(exe + ".old"), current);
  } catch (const failure&) {
    EXPECT_FALSE(fileExists(exe + ".old"));
  }

  report started = awaitReport(reports, md5sum(next));
  EXPECT_EQ(started.outcome, "unchanged");
  EXPECT_EQ(started.args, args);
  EXPECT_TRUE(started.said.empty());

  // Once both have ended, a later run of the new build finds the old one free
  // and removes it. The started build reports before it ends, and wine may
  // hold an ended program's file a moment longer, so later runs are tried
  // until the old one is gone.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    removeQuietly(join(reports, md5sum(next)));
    ASSERT_EQ(testing::runToEnd(exe, {}), 0);
    EXPECT_EQ(awaitReport(reports, md5sum(next)).outcome, "unchanged");
  } while (fileExists(exe + ".old") && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(listFolder(folder), std::vector<std::string>{"Launcher.exe"});
  EXPECT_EQ(readFile(exe), next);
}

TEST_F(SelfUpdate, ABadDownloadLeavesTheLauncherUntouched) {
  struct {
    const char* name;
    bool served;
    std::string body, md5;
    std::string outcome;
    std::string sha256 = "", size = "";
  } cases[] = {
      {"other bytes", true, "not the launcher", md5sum(next), "failed: Launcher.exe download is corrupt"},
      {"MD5 matches but SHA-256 does not", true, next, md5sum(next), "failed: Launcher.exe download is corrupt",
       sha256sum("another launcher"), std::to_string(next.size())},
      {"longer than declared", true, next + "!", md5sum(next),
       "failed: Launcher.exe download is corrupt (the server declares " + std::to_string(next.size() + 1) +
           " bytes, not " + std::to_string(next.size()) + " bytes)",
       sha256sum(next), std::to_string(next.size())},
      {"upper-case MD5", true, next,
       [&] {
         std::string m = md5sum(next);
         for (char& c : m) c = char(std::toupper(static_cast<unsigned char>(c)));
         return m;
       }(),
       "failed: Launcher.exe download is corrupt"},
      {"missing", false, "", md5sum(next),
       "failed: cannot download /launcher/Launcher.exe: 404 Not Found (is the server up?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.served)
      srv.set("/launcher/Launcher.exe", {.body = c.body});
    else
      srv.set("/launcher/Launcher.exe", {.status = 404});
    testing::setEnv("YD_STANDIN_MD5", c.md5);
    testing::setEnv("YD_STANDIN_SHA256", c.sha256);
    testing::setEnv("YD_STANDIN_SIZE", c.size);
    ASSERT_EQ(testing::runToEnd(exe, {"--dir", "x"}), 0);
    report r = awaitReport(reports, md5sum(current));
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(readFile(exe), current);
    // No ".old" and no partial download left behind.
    EXPECT_EQ(listFolder(folder), std::vector<std::string>{"Launcher.exe"});
    EXPECT_EQ(sorted(listFolder(reports)), std::vector<std::string>{md5sum(current)});
    removeFile(join(reports, md5sum(current)));
  }
  testing::setEnv("YD_STANDIN_SHA256", "");
  testing::setEnv("YD_STANDIN_SIZE", "");
}

TEST_F(SelfUpdate, NothingToDoOnlyRemovesALeftoverOld) {
  struct {
    const char* name;
    std::string launcher, md5;
  } cases[] = {
      {"same build", "/launcher/Launcher.exe", md5sum(current)},
      {"no launcher in the manifest", "", md5sum(next)},
  };
  srv.set("/launcher/Launcher.exe", {.body = next});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(exe + ".old", "a previous build");
    testing::setEnv("YD_STANDIN_LAUNCHER", c.launcher);
    testing::setEnv("YD_STANDIN_MD5", c.md5);
    ASSERT_EQ(testing::runToEnd(exe, {}), 0);
    report r = awaitReport(reports, md5sum(current));
    EXPECT_EQ(r.outcome, "unchanged");
    EXPECT_TRUE(r.said.empty());
    EXPECT_EQ(listFolder(folder), std::vector<std::string>{"Launcher.exe"});
    removeFile(join(reports, md5sum(current)));
  }
  EXPECT_EQ(srv.requests("/launcher/Launcher.exe"), 0);
}

struct offered {
  std::string body, described;  // what it is, in plain words
};

// A real program file made for another machine: a PE made 32-bit (Machine
// x86, optional magic PE32), an ELF made for the other of x86-64 and AArch64.
offered madeForAnother(std::string program) {
  if (program.compare(0, 2, "MZ") == 0) {
    uint32_t pe = loadLE32(program, 0x3C);
    storeLE16(program, pe + 4, 0x14C);
    storeLE16(program, pe + 24, 0x10B);
    return {program, "a 32-bit Windows program"};
  }
  bool x86_64 = loadLE16(program, 18) == 62;
  storeLE16(program, 18, x86_64 ? 183 : 62);
  return {program, x86_64 ? "a Linux program for ARM64" : "a Linux program for x86-64"};
}

// A build of another kind than this one, or no program at all, would leave a
// launcher that never starts again: it is refused before anything moves, and
// the check goes on as when the server offers this same build.
TEST_F(SelfUpdate, AProgramOfAnotherKindIsRefusedAndThisOneKeepsRunning) {
  const offered standin = madeForAnother(current);
  struct {
    offered body;
    programImage kind;  // a case of this build's own kind is left out
  } cases[] = {
      {{testing::peHeader(0x8664, 0x20B), "a 64-bit Windows program for x86-64"},
       {programFormat::pe, 64, processor::x86_64}},
      {{testing::peHeader(0x14C, 0x10B), "a 32-bit Windows program"}, {programFormat::pe, 32, processor::x86}},
      {{testing::elfHeader(2, 62), "a Linux program for x86-64"}, {programFormat::elf, 64, processor::x86_64}},
      {{"this is not a program", "not a program"}, {}},
      {standin, {}},
  };
  const std::string here = describe(runnableImage());
  for (const auto& [o, kind] : cases) {
    if (kind == runnableImage()) continue;
    SCOPED_TRACE(o.described);
    srv.set("/launcher/Launcher.exe", {.body = o.body});
    testing::setEnv("YD_STANDIN_MD5", md5sum(o.body));
    ASSERT_EQ(testing::runToEnd(exe, {}), 0);
    report r = awaitReport(reports, md5sum(current));
    EXPECT_EQ(r.outcome, "unchanged");
    EXPECT_EQ(r.said, (std::vector<std::string>{"Updating the launcher...", "Launcher.exe on the server is " +
                                                                                o.described + ", not " + here +
                                                                                ": keeping this launcher"}));
    EXPECT_EQ(readFile(exe), current);
    EXPECT_EQ(listFolder(folder), std::vector<std::string>{"Launcher.exe"});
    removeFile(join(reports, md5sum(current)));
  }
}

TEST_F(SelfUpdate, ANewBuildThatCannotStartStaysInPlace) {
  // Headers of this build's own kind, and nothing a loader could map.
  const std::string broken = testing::headerOf(runnableImage());
  ASSERT_FALSE(broken.empty());
  srv.set("/launcher/Launcher.exe", {.body = broken});
  testing::setEnv("YD_STANDIN_MD5", md5sum(broken));
  ASSERT_EQ(testing::runToEnd(exe, {}), 0);
  report r = awaitReport(reports, md5sum(current));
  // The system's own words, naming the file rather than a bare "%1".
  EXPECT_EQ(r.outcome.rfind("failed: ", 0), 0u) << r.outcome;
  EXPECT_NE(r.outcome.find(exe), std::string::npos) << r.outcome;
  EXPECT_EQ(r.outcome.find("%1"), std::string::npos) << r.outcome;
  EXPECT_EQ(readFile(exe), broken);
  EXPECT_EQ(readFile(exe + ".old"), current);
}

// Ended at each step of the replacement, the folder still holds a whole
// launcher, and running whatever is there finishes the job and clears what
// the ended run left.
TEST_F(SelfUpdate, AnEndAtAnyStepLeavesALauncherThatFinishesTheUpdate) {
  srv.set("/launcher/Launcher.exe", {.body = next});
  struct {
    const char* step;
    const char* how;
    bool replaced;  // the new build is in place, the old one beside it
  } cases[] = {
      {"downloaded", "kill", false},
      {"synced", "close", false},
      // A close between the two renames waits for the second.
      {"moved aside", "close", true},
      {"in place", "kill", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " at " + c.step);
    startAfresh();
    testing::setEnv("YD_STANDIN_STOP_AT", c.step);
    testing::setEnv("YD_STANDIN_STOP", c.how);
    testing::runToEnd(exe, {});
    testing::setEnv("YD_STANDIN_STOP_AT", "");
    EXPECT_EQ(readFile(exe), c.replaced ? next : current);
    EXPECT_EQ(fileExists(exe + ".old"), c.replaced);
    if (c.replaced) {
      EXPECT_EQ(readFile(exe + ".old"), current);
    }
    EXPECT_TRUE(listFolder(reports).empty());

    // The next start: the old build replaces itself, or the new one is current.
    testing::runToEnd(exe, {});
    if (!c.replaced) {
      EXPECT_EQ(awaitReport(reports, md5sum(current)).outcome, "replaced");
    }
    EXPECT_EQ(awaitReport(reports, md5sum(next)).outcome, "unchanged");
    EXPECT_EQ(readFile(exe), next);
    for (const std::string& name : listFolder(folder))
      EXPECT_TRUE(name == "Launcher.exe" || name == "Launcher.exe.old") << name;
    for (const std::string& name : listFolder(reports)) removeFile(join(reports, name));
  }
}

}  // namespace
}  // namespace yd
