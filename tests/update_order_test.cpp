// The build config goes out beside the blobs, not a round trip before them,
// and is still checked before it is stored, its failure still the update's.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "client_setup.h"
#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/base/status.h"
#include "core/server/manifest.h"
#include "core/server/patch_server.h"
#include "core/update/storage_patch.h"

namespace yd {
using namespace yd::testing;
using namespace std::chrono_literals;

namespace {

class UpdateOrder : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = {server, manifestKey};
    savedSay_ = say;
    server = srv.url();
    manifestKey = "";
    retryPause = 0ms;
    say = [](const std::string&) {};
    makeClient(dir, "0123456789abcdef0123456789abcdef");
    B = servePatch(srv, "cfg", {{"one", blteBlob("first blob")}, {"two", blteBlob("second blob")}});
    configPath = "/tpr/wow/config/" + B.substr(0, 2) + "/" + B.substr(2, 2) + "/" + B;
    srv.set(blobPath("first blob"), [this](int) {
      {
        std::lock_guard lock(m);
        blobAsked = true;
      }
      cv.notify_all();
      return reply{200, "", blteBlob("first blob")};
    });
  }
  void TearDown() override {
    server = saved_.first;
    manifestKey = saved_.second;
    retryPause = 2000ms;
    say = savedSay_;
  }
  static std::string blobPath(const std::string& payload) {
    std::string E = keyOf(blteBlob(payload));
    return "/tpr/wow/data/" + E.substr(0, 2) + "/" + E.substr(2, 2) + "/" + E;
  }
  // The config's answer waits until the first blob was asked for, or gives
  // up after a while (a client that asks one after the other never does).
  std::function<reply(int)> answerAfterTheBlob(reply r) {
    return [this, r](int) {
      std::unique_lock lock(m);
      seenWhilePending = cv.wait_for(lock, 10s, [this] { return blobAsked; });
      return r;
    };
  }
  std::string run() {
    try {
      tracker t;
      update(dir.str(), readBuildInfo(dir.str()), fetchManifest(), t);
    } catch (const failure& f) {
      return f.what();
    }
    return "";
  }
  // The client's files, staging archives included.
  std::string snapshot() const {
    std::string s = slurp(dir.at(".build.info"));
    for (auto& name : listing(dir.at("Data", "data")))
      if (name.find(".launcher-backup") == std::string::npos) s += "|" + name + ":" + slurp(dir.at("Data", "data", name));
    return s;
  }

  testServer srv;
  tempDir dir;
  std::string B, configPath;
  std::mutex m;
  std::condition_variable cv;
  bool blobAsked = false, seenWhilePending = false;

private:
  std::pair<std::string, std::string> saved_;
  std::function<void(const std::string&)> savedSay_;
};

}  // namespace

TEST_F(UpdateOrder, AsksForTheBlobsWhileTheConfigIsUnderWay) {
  srv.set(configPath, answerAfterTheBlob(reply{200, "", "cfg"}));
  EXPECT_EQ(run(), "");
  EXPECT_TRUE(seenWhilePending) << "the first blob was asked for only after the config had arrived";
  EXPECT_EQ(slurp(dir.at("Data", "config", B.substr(0, 2), B.substr(2, 2), B)), "cfg");
  EXPECT_TRUE(exists(dir.at("Data", "data", "data.001")));
}

// A config that fails while the blobs arrive fails the update with its own
// message, ahead of a blob's, and leaves nothing behind: no config, no
// archive, not even the staging archive the blobs went into.
TEST_F(UpdateOrder, AConfigThatFailsBesideTheBlobsLeavesTheClientAsItWas) {
  struct {
    const char* name;
    reply config;
    bool blobFails;
    std::string message;
  } cases[] = {
      {"corrupt config", reply{200, "", "cfG"}, false, "build config download is corrupt"},
      {"missing config and blob", reply{404}, true, "cannot download CONFIG: 404 Not Found (is the server up?)"},
  };
  const std::string before = snapshot();
  for (auto& c : cases) {
    blobAsked = seenWhilePending = false;
    srv.set(configPath, answerAfterTheBlob(c.config));
    if (c.blobFails) srv.set(blobPath("second blob"), reply{404});
    std::string message = c.message;
    if (size_t at = message.find("CONFIG"); at != std::string::npos) message.replace(at, 6, configPath);
    EXPECT_EQ(run(), message) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
    EXPECT_FALSE(exists(dir.at("Data", "config"))) << c.name;
  }
}

// A config that fails while a blob is still arriving stops the download:
// the rest of the blob, which nothing would keep, is not waited for.
TEST_F(UpdateOrder, AConfigThatFailsStopsTheBlobsUnderWay) {
  const std::string big = blteBlob(std::string(1 << 20, 'x'));
  B = servePatch(srv, "big cfg", {{"big", big}});
  srv.set("/tpr/wow/config/" + B.substr(0, 2) + "/" + B.substr(2, 2) + "/" + B, reply{200, "", "big cfG"});
  reply slow{200, "", big};
  slow.trickleMs = 50;
  slow.trickleBytes = 4096;  // 13 s for the whole blob
  const std::string E = keyOf(big), path = "/tpr/wow/data/" + E.substr(0, 2) + "/" + E.substr(2, 2) + "/" + E;
  srv.set(path, slow);
  const std::string before = snapshot();
  EXPECT_EQ(run(), "build config download is corrupt");
  EXPECT_LT(srv.bytesSent(path), int64_t(big.size()) / 2);
  EXPECT_EQ(snapshot(), before);
}

}  // namespace yd
