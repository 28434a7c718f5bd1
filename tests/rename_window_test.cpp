// A run killed after the new archives and index versions took their names
// and before shmem switched: the next run switches onto what is in place,
// and only onto a set that is whole and proven for the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "client_setup.h"
#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/base/status.h"
#include "core/server/manifest.h"
#include "core/server/patch_server.h"
#include "core/storage/backup.h"
#include "core/tools/verify.h"
#include "core/update/disk_cleanup.h"
#include "platform/files.h"

namespace yd {
using namespace yd::testing;
using namespace std::chrono_literals;

namespace {

class RenameWindow : public ::testing::Test {
public:
  void SetUp() override {
    saved_ = {server, manifestKey};
    savedSay_ = say;
    server = srv.url();
    manifestKey = testPublicKey();
    retryPause = 0ms;
    say = [](const std::string&) {};
    client = makeClient(dir, "0123456789abcdef0123456789abcdef");
    // Blobs in three buckets, so that the update writes three index versions.
    for (std::string payload : {"Nfirst blob", "Nsecond blob, a little longer", "Nthird"}) blobs.push_back(blteBlob(payload));
    std::set<int> buckets;
    for (const std::string& b : blobs) buckets.insert(bucket(blteKey(b)));
    ASSERT_EQ(buckets.size(), 3u);
    servePatch(srv, "cfg", {{"one", blobs[0]}, {"two", blobs[1]}, {"three", blobs[2]}});
  }
  void TearDown() override {
    server = saved_.first;
    manifestKey = saved_.second;
    retryPause = 2000ms;
    say = savedSay_;
  }

  std::string data(const std::string& name = "") const {
    return name.empty() ? dir.at("Data", "data") : dir.at("Data", "data", name);
  }
  static std::string pathOf(const std::string& blob) {
    std::string E = keyOf(blob);
    return "/tpr/wow/data/" + E.substr(0, 2) + "/" + E.substr(2, 2) + "/" + E;
  }
  int blobRequests() const {
    int n = 0;
    for (const std::string& b : blobs) n += srv.requests(pathOf(b));
    return n;
  }
  patchCounts run() {
    patchCounts counts;
    tracker t;
    update(dir.str(), readBuildInfo(dir.str()), fetchManifest(), t, &counts);
    return counts;
  }
  // A whole update, then shmem and .build.info as they were before it: what
  // a run killed just before its switch leaves.
  void stageRenameWindow() {
    before = listing(data());
    run();
    switchedShmem = slurp(data("shmem"));
    switchedInfo = slurp(dir.at(".build.info"));
    for (const std::string& p : {data("shmem"), dir.at(".build.info")}) plant(p, slurp(backupPath(p)));
    std::vector<std::string> after = listing(data());
    for (const std::string& name : after)
      if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
  }
  // The archive the update wrote.
  std::string newArchive() const {
    for (const std::string& name : added)
      if (name.compare(0, 5, "data.") == 0) return name;
    return "";
  }
  static uint32_t archiveOf(const std::string& name) { return uint32_t(std::stoul(name.substr(5))); }
  // The index version the update wrote for the bucket of `blob`.
  std::string newIndexOf(const std::string& blob) const {
    int b = bucket(blteKey(blob));
    return idxName(b, client.versions[b] + 1);
  }
  std::vector<std::string> problems() const {
    std::vector<std::string> lines;
    verifyClient(dir.str(), deepCheck::all, [&](const verifyProblem& p) { lines.push_back(problemLine(p)); });
    return lines;
  }

  testServer srv;
  tempDir dir;
  clientFiles client;
  std::vector<std::string> blobs, before, added;
  std::string switchedShmem, switchedInfo;

private:
  std::pair<std::string, std::string> saved_;
  std::function<void(const std::string&)> savedSay_;
};



TEST_F(RenameWindow, SwitchesOntoWhatIsInPlaceAndFetchesNoBlob) {
  stageRenameWindow();
  for (const std::string& b : blobs) ASSERT_TRUE(fileExists(data(newIndexOf(b))));
  ASSERT_NE(newArchive(), "");
  ASSERT_NE(slurp(data("shmem")), switchedShmem);
  int fetched = blobRequests();

  patchCounts counts = run();

  EXPECT_EQ(blobRequests(), fetched);
  EXPECT_EQ(counts.fetched, 0u);
  EXPECT_EQ(counts.fetchedBytes, 0u);
  EXPECT_EQ(slurp(data("shmem")), switchedShmem);
  EXPECT_EQ(slurp(dir.at(".build.info")), switchedInfo);
  // No archive or index version under a new name: the switch names the ones in place.
  std::vector<std::string> now = listing(data());
  for (const std::string& name : now)
    EXPECT_TRUE(std::find(before.begin(), before.end(), name) != before.end() ||
                std::find(added.begin(), added.end(), name) != added.end())
        << name;
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

// What a killed run left, damaged after the fact: the next run goes on as
// any update does and ends with every blob of the build held intact.
struct damage {
  const char* what;
  void (*apply)(RenameWindow& w);
  friend void PrintTo(const damage& d, std::ostream* os) { *os << d.what; }
};

class RenameWindowDamaged : public RenameWindow, public ::testing::WithParamInterface<damage> {};

TEST_P(RenameWindowDamaged, IsNotSwitchedOnto) {
  stageRenameWindow();
  GetParam().apply(*this);
  int fetched = blobRequests();

  run();

  EXPECT_GT(blobRequests(), fetched) << "switched onto what was in place";
  EXPECT_EQ(slurp(dir.at(".build.info")), switchedInfo);
  EXPECT_EQ(problems(), std::vector<std::string>{});
  // Every blob of the build is held intact: a further run fetches none.
  EXPECT_EQ(run().fetched, 0u);
}

const damage damages[] = {
    {"ArchiveByteFlipped",
     [](RenameWindow& w) {
       std::string p = w.data(w.newArchive());
       std::string bytes = slurp(p);
       bytes[localHeaderSize + 3] ^= 0x40;
       plant(p, bytes);
     }},
    {"IndexVersionMissing", [](RenameWindow& w) { removeFile(w.data(w.newIndexOf(w.blobs[0]))); }},
    {"IndexVersionWithARecordTheBuildDoesNotName",
     [](RenameWindow& w) {
       std::string p = w.data(w.newIndexOf(w.blobs[1]));
       index ix = readIndex(p);
       std::string stranger = "stranger?";
       for (int c = 0; bucket(stranger) != bucket(blteKey(w.blobs[1])); ++c) stranger[8] = char(c);
       ix.set(stranger, RenameWindow::archiveOf(w.newArchive()), 0, 100);
       plant(p, ix.bytes());
     }},
};
INSTANTIATE_TEST_SUITE_P(Cases, RenameWindowDamaged, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<damage>& i) { return std::string(i.param.what); });

}  // namespace

}  // namespace yd
