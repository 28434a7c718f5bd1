// Playing without the patch server: which failed downloads count as the
// server being unreachable, and when a client is still as the last completed
// check left it.
#include <gtest/gtest.h>

#include "client_setup.h"
#include "core/base/build_settings.h"
#include "core/base/md5.h"
#include "core/base/status.h"
#include "core/server/patch_server.h"
#include "core/server/unreachable.h"
#include "core/update/last_check.h"
#include "core/update/prepare.h"
#include "platform/files.h"

namespace yd {
using namespace yd::testing;
using namespace std::chrono_literals;

namespace {

// Points the global settings at a loopback server for each test and puts them back afterwards,
// since other tests in the process read the same globals.
class Offline : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = {server, manifestKey, portal};
    server = srv.url();
    manifestKey = "";
    portal = "logon.test";
    retryPause = 0ms;
    // Bounds the stalled download in the first test, which would otherwise last up to the 600
    // seconds that TearDown restores.
    exchangeLimit = 2s;
    savedSay_ = say;
    say = [](const std::string&) {};
  }
  void TearDown() override {
    server = saved_[0];
    manifestKey = saved_[1];
    portal = saved_[2];
    retryPause = 2000ms;
    exchangeLimit = 600s;
    say = savedSay_;
  }

  // "unreachable", "failure" or "" for how a download of `path` ends.
  std::string outcome(const std::string& path) {
    // Handlers are tried in order, so the unreachable case is decided before the general one.
    try {
      download(path, nullptr);
    } catch (const serverUnreachable&) {
      return "unreachable";
    } catch (const failure&) {
      return "failure";
    }
    return "";
  }

  testServer srv;
  tempDir dir;

private:
  std::vector<std::string> saved_;
  std::function<void(const std::string&)> savedSay_;
};

}  // namespace

TEST_F(Offline, OnlyTheTransportAndTheServersOwnErrorsCountAsUnreachable) {
  srv.set("/503", reply{.status = 503});
  // n counts the requests from 1: the first attempt gets a 500, later ones a 404. The last answer
  // decides, so this is an ordinary failure although the first attempt alone would have looked
  // like an outage.
  srv.set("/500-then-404", [](int n) { return reply{.status = n == 1 ? 500 : 404}; });
  srv.set("/404", reply{.status = 404});
  srv.set("/cut", reply{.body = std::string(1000, 'x'), .cutAfter = 10});
  srv.set("/stall", reply{.body = std::string(1000, 'x'), .stallAfter = 10});
  // 33 << 20 is 34,603,008 bytes. The server did answer, so an oversized document must not pass
  // for an outage.
  srv.set("/launcher/manifest.json", reply{.body = std::string(33 << 20, ' ')});  // past its cap
  EXPECT_EQ(outcome("/503"), "unreachable");
  EXPECT_EQ(outcome("/cut"), "unreachable");
  EXPECT_EQ(outcome("/stall"), "unreachable");
  EXPECT_EQ(outcome("/404"), "failure");
  EXPECT_EQ(outcome("/500-then-404"), "failure");  // the server answered what it has
  EXPECT_EQ(outcome("/launcher/manifest.json"), "failure");
  // The same path as in the first check, but now nothing accepts the connection, so the transport
  // itself fails rather than an HTTP status.
  server = testServer::refusingUrl();
  EXPECT_EQ(outcome("/503"), "unreachable");
}

TEST_F(Offline, ABlobThatCannotBeFetchedFailsAsUnreachableOnlyWhenTheServerWasNotThere) {
  makeClient(dir, "0123456789abcdef0123456789abcdef");
  const std::string blob = blteBlob("content");
  const std::string E = keyOf(blob);
  const std::string path = "/tpr/wow/data/" + E.substr(0, 2) + "/" + E.substr(2, 2) + "/" + E;
  // In the last row the body has the right length and wrong content, so only the check of the
  // bytes can refuse it.
  const struct {
    const char* name;
    reply answer;
    bool unreachable;
  } cases[] = {
      {"503 on every attempt", reply{.status = 503}, true},
      {"cut on every attempt", reply{.body = blob, .cutAfter = 10}, true},
      {"404", reply{.status = 404}, false},
      {"bytes that do not check out", reply{.body = std::string(blob.size(), 'x')}, false},
  };
  for (const auto& c : cases) {
    servePatch(srv, "cfg", {{"c", blob}});
    // Must follow servePatch, which publishes the blob afresh for each row; the row's answer then
    // stands at its path.
    srv.set(path, c.answer);
    // Two flags rather than one: if prepare wrongly succeeded, both would stay false and one of
    // the two checks below would fail in every row.
    bool unreachable = false, failed = false;
    try {
      prepare(dir.str(), true, false);
    } catch (const serverUnreachable&) {
      unreachable = true;
    } catch (const failure&) {
      failed = true;
    }
    EXPECT_EQ(unreachable, c.unreachable) << c.name;
    EXPECT_EQ(failed, !c.unreachable) << c.name;
  }
}

TEST_F(Offline, PlayableOnlyWhileTheClientIsAsTheLastCompletedCheckLeftIt) {
  const std::string exe = "MZ the realm's game";
  srv.set("/launcher/Wow-64_Custom.exe", reply{.body = exe});
  makeClient(dir, "0123456789abcdef0123456789abcdef");
  // The manifest names the executable and its MD5, and checkedOffline later returns that same sum
  // for a client it accepts. The returned build is needed below to find it in .build.info.
  std::string build = servePatch(srv, "cfg", {{"c", blteBlob("content")}},
                                 R"(,"exe":"/launcher/Wow-64_Custom.exe","exe_md5":")" + md5sum(exe) + "\"");
  EXPECT_EQ(checkedOffline(dir.str()), "") << "never checked";
  ASSERT_FALSE(prepare(dir.str(), false, false));
  EXPECT_EQ(checkedOffline(dir.str()), md5sum(exe));

  // The server goes away: the check fails as unreachable, and the client is still playable.
  server = testServer::refusingUrl();
  // A check that cannot reach the server must leave the record of the last completed one intact,
  // or a single outage would end offline play.
  EXPECT_THROW(prepare(dir.str(), false, false), serverUnreachable);
  EXPECT_EQ(checkedOffline(dir.str()), md5sum(exe));

  // Taken while the client is known to be playable, so that each row below can put back exactly
  // this state.
  const std::string info = slurp(dir.at(".build.info")), record = slurp(dir.at(lastCheckFileName));
  // Each change breaks one of the three things that must agree: the executable, the build in
  // .build.info, or the record of the last check.
  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"another executable", [&] { plant(dir.at("Wow-64_Custom.exe"), "MZ another game"); }},
      {"no executable", [&] { removeFile(dir.at("Wow-64_Custom.exe")); }},
      {"another build",
       [&] {
         std::string other = info;
         // Replaces every occurrence, as the build may appear more than once. The loop ends
         // because the 32 letters put in do not contain the old build.
         for (size_t at; (at = other.find(build)) != std::string::npos;) other.replace(at, build.size(), std::string(32, 'e'));
         plant(dir.at(".build.info"), other);
       }},
      {"no record", [&] { removeFile(dir.at(lastCheckFileName)); }},
      {"a damaged record", [&] { plant(dir.at(lastCheckFileName), record.substr(0, 20)); }},
      {"a record of no executable", [&] { plant(dir.at(lastCheckFileName), R"({"build":")" + build + R"(","exe_md5":""})"); }},
  };
  for (const auto& c : changes) {
    c.change();
    EXPECT_EQ(checkedOffline(dir.str()), "") << c.name;
    // All three files are written back whichever one was changed, and the next check must accept
    // the client again. That shows the refusal came from the change alone and that checkedOffline
    // left no lasting mark.
    plant(dir.at("Wow-64_Custom.exe"), exe);
    plant(dir.at(".build.info"), info);
    plant(dir.at(lastCheckFileName), record);
    EXPECT_EQ(checkedOffline(dir.str()), md5sum(exe)) << c.name << ", put back";
  }
}

// Test mode leaves the executable alone and so never compares it with the
// manifest: whatever stands there is no executable a check accepted.
TEST_F(Offline, TestModeVouchesForNoExecutable) {
  const std::string exe = "MZ the realm's game";
  srv.set("/launcher/Wow-64_Custom.exe", reply{.body = exe});
  makeClient(dir, "0123456789abcdef0123456789abcdef");
  servePatch(srv, "cfg", {{"c", blteBlob("content")}},
             R"(,"exe":"/launcher/Wow-64_Custom.exe","exe_md5":")" + md5sum(exe) + "\"");
  plant(dir.at("Wow-64_Custom.exe"), "MZ something else");
  ASSERT_FALSE(prepare(dir.str(), true, false));
  EXPECT_EQ(checkedOffline(dir.str()), "");
  EXPECT_EQ(slurp(dir.at("Wow-64_Custom.exe")), "MZ something else");
}

}  // namespace yd
