// A client folder with links in it: nothing is written, removed or copied
// through them, and verify reads nothing through them. The links lead into a
// second temporary folder that stands for the rest of the machine; it must
// come out of every case byte for byte as it went in.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "client_setup.h"
#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/base/status.h"
#include "core/server/patch_server.h"
#include "core/storage/backup.h"
#include "core/storage/build_info.h"
#include "core/tools/verify.h"
#include "core/update/prepare.h"
#include "failure_of.h"
#include "platform/files.h"

namespace yd {
using namespace yd::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string oldKey = "0123456789abcdef0123456789abcdef";

// Every file under `dir` with its bytes, links not followed.
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = slurp(e.path().string());
  return out;
}

// Replaces `rel` in the client by a link to a copy of it in `outside`.
// False when the platform (wine, an unprivileged Windows account) cannot
// make the link.
bool linkOut(const tempDir& client, const tempDir& outside, const std::string& rel) {
  fs::path inside = fs::path(client.str()) / fs::path(rel).make_preferred();
  fs::path there = fs::path(outside.str()) / fs::path(rel).filename();
  fs::rename(inside, there);
  std::error_code ec;
  if (fs::is_directory(there))
    fs::create_directory_symlink(there, inside, ec);
  else
    fs::create_symlink(there, inside, ec);
  return !ec && fs::is_symlink(fs::symlink_status(inside));
}

class ClientLinks : public ::testing::Test {
protected:
  void SetUp() override {
    savedServer_ = server;
    server = srv.url();
    retryPause = 0ms;
    savedSay_ = say;
    say = [](const std::string&) {};
  }
  void TearDown() override {
    server = savedServer_;
    retryPause = 2000ms;
    say = savedSay_;
  }

  testServer srv;

private:
  std::string savedServer_;
  std::function<void(const std::string&)> savedSay_;
};

}  // namespace

TEST_F(ClientLinks, RefuseLinksNamesTheFirstLinkBelowTheRoot) {
  tempDir client, outside;
  plant(client.at("WTF", "Config.wtf"), "SET locale \"enUS\"\n");
  plant(client.at("Data", "data", "data.000"), "archive");
  if (!linkOut(client, outside, "WTF")) GTEST_SKIP() << "this platform cannot make symbolic links here";
  ASSERT_TRUE(linkOut(client, outside, "Data/data/data.000"));

  struct probe {
    std::string path, link;  // link: "" when the path is accepted
  };
  const probe cases[] = {
      {client.at("WTF", "Config.wtf"), client.at("WTF")},
      {client.at("WTF"), client.at("WTF")},
      {client.at("Data", "data", "data.000"), client.at("Data", "data", "data.000")},
      {client.at("Data", "data", "shmem"), ""},            // not there yet
      {client.at("Data", "config", "ab", "cd", "x"), ""},  // folders not there yet
  };
  for (const probe& p : cases) {
    std::string why = failureOf([&] { refuseLinks(client.str(), p.path); });
    if (p.link.empty()) {
      EXPECT_EQ(why, "") << p.path;
    } else {
      EXPECT_EQ(why.rfind(p.link + " is a", 0), 0u) << p.path << ": " << why;
      EXPECT_NE(why.find("link"), std::string::npos) << why;
    }
  }
  // The game folder itself may be reached through a link.
  tempDir elsewhere;
  fs::path root = fs::path(elsewhere.str()) / "game";
  fs::create_directory_symlink(client.str(), root);
  EXPECT_EQ(failureOf([&] { refuseLinks(root.string(), join(root.string(), "Data", "data", "shmem")); }), "");
}

// Each hostile folder in turn: the update check fails naming the link, and
// nothing outside the client folder changes.
TEST_F(ClientLinks, UpdateWritesNothingThroughALink) {
  const std::string linked[] = {
      "Data/data",                    // archives, index files, shmem
      "Data",                         // the build config too
      "Data/data/data.000",           // an archive the client reads
      "Data/data/shmem",              // copied into its backup
      ".build.info.launcher-backup",  // an existing backup
      "Data/data/shmem.launcher-backup",
  };
  for (const std::string& rel : linked) {
    tempDir client, outside;
    makeClient(client, oldKey);
    plant(client.at("WTF", "Config.wtf"), "SET portal \"elsewhere\"\r\n");
    plant(client.at("Data", "data", "data.000"), "archive");
    plant(client.at(".build.info.launcher-backup"), "old build info");
    plant(client.at("Data", "data", "shmem.launcher-backup"), slurp(client.at("Data", "data", "shmem")));
    servePatch(srv, "cfg", {{"blob", blteBlob("blob")}});
    if (!linkOut(client, outside, rel)) GTEST_SKIP() << "this platform cannot make symbolic links here";
    auto before = contents(outside.str());
    std::string why = failureOf([&] { prepare(client.str(), /*test=*/true, /*selfUpdating=*/false); });
    EXPECT_NE(why.find(" is a"), std::string::npos) << rel << ": " << why;
    EXPECT_NE(why.find("link"), std::string::npos) << rel << ": " << why;
    EXPECT_EQ(contents(outside.str()), before) << rel;
  }
}

// The portal line is never a reason to stop: with WTF or Config.wtf linked,
// nothing is written through the link and the update goes on.
TEST_F(ClientLinks, ALinkedPortalFileIsLeftAloneAndTheUpdateGoesOn) {
  for (const std::string rel : {"WTF", "WTF/Config.wtf"}) {
    tempDir client, outside;
    makeClient(client, oldKey);
    plant(client.at("WTF", "Config.wtf"), "SET portal \"elsewhere\"\r\n");
    plant(client.at("WTF", "Config.wtf.17-3.partial"), "a killed run's");
    std::string build = servePatch(srv, "cfg", {{"blob", blteBlob("blob")}});
    if (!linkOut(client, outside, rel)) GTEST_SKIP() << "this platform cannot make symbolic links here";
    auto before = contents(outside.str());
    EXPECT_EQ(failureOf([&] { prepare(client.str(), /*test=*/true, /*selfUpdating=*/false); }), "") << rel;
    EXPECT_EQ(readBuildInfo(client.str()).buildKey, build) << rel;
    EXPECT_EQ(contents(outside.str()), before) << rel;
  }
}

TEST_F(ClientLinks, RestoreCopiesNoLinkedBackup) {
  for (const std::string rel : {".build.info.launcher-backup", ".build.info"}) {
    tempDir client, outside;
    makeClient(client, oldKey);
    plant(client.at(".build.info.launcher-backup"), "backup");
    plant(client.at("Data", "data", "shmem.launcher-backup"), "shmem backup");
    if (!linkOut(client, outside, rel)) GTEST_SKIP() << "this platform cannot make symbolic links here";
    auto inside = contents(client.str()), before = contents(outside.str());
    std::string why = failureOf([&] { restore(client.str()); });
    EXPECT_NE(why.find(client.at(rel) + " is a"), std::string::npos) << why;
    EXPECT_EQ(contents(client.str()), inside) << rel;
    EXPECT_EQ(contents(outside.str()), before) << rel;
  }
}

// A linked archive once let verify's report spell out the bytes of any file
// it pointed at; now the link is the problem and nothing behind it is read.
TEST_F(ClientLinks, VerifyReportsLinksAndReadsNothingBehindThem) {
  for (const std::string rel : {"Data/data/data.000", "Data/data", "Data/data/shmem"}) {
    tempDir client, outside;
    makeClient(client, oldKey, {{std::string(9, '\x05'), 0}});
    const std::string secret = "SECRET-KEY-0123456789";
    plant(client.at("Data", "data", "data.000"), secret + std::string(200, 'S'));
    if (!linkOut(client, outside, rel)) GTEST_SKIP() << "this platform cannot make symbolic links here";
    std::vector<std::string> lines;
    verifyClient(client.str(), deepCheck::all, [&](const verifyProblem& p) { lines.push_back(problemLine(p)); });
    bool named = false;
    for (const std::string& l : lines) {
      named = named || (l.rfind(rel + ": ", 0) == 0 && l.find("link") != std::string::npos);
      EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
      EXPECT_EQ(l.find("53454352"), std::string::npos) << l;  // "SECR" in hexadecimal
    }
    EXPECT_TRUE(named) << rel << ": " << ::testing::PrintToString(lines);
  }
}

}  // namespace yd
