// A blob whose earlier version the client holds, fetched by chunks from a
// real loopback server that answers ranges in each of the ways servers do.
#include <gtest/gtest.h>

#include "client_setup.h"
#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/base/status.h"
#include "core/server/manifest.h"
#include "core/server/patch_server.h"
#include "core/storage/blte.h"
#include "core/fetch/blob_fetch.h"
#include "core/update/storage_patch.h"
#include "log_capture.h"
#include "platform/files.h"

namespace yd {
using namespace yd::testing;
using namespace std::chrono_literals;

namespace {

std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 3;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = char(x >> 8);
  }
  return s;
}

std::string pathOf(const std::string& blob) {
  std::string E = keyOf(blob);
  return "/tpr/wow/data/" + E.substr(0, 2) + "/" + E.substr(2, 2) + "/" + E;
}

// Two builds of one 2 MiB blob, as publish encodes them: the second has two
// 4 KiB overwrites and a 1 KiB insertion.
struct twoBuilds {
  std::string v1, v2;
  twoBuilds() {
    std::string plain = noise(2 << 20, 1);
    v1 = encodeBlte(plain, true);
    plain.replace(400000, 4096, noise(4096, 2));
    plain.insert(1100000, noise(1024, 3));
    plain.replace(1800000, 4096, noise(4096, 4));
    v2 = encodeBlte(plain, true);
  }
};

class DeltaUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    savedServer_ = server;
    savedKey_ = manifestKey;
    server = srv.url();
    manifestKey = testPublicKey();
    retryPause = 0ms;
    savedSay_ = say;
    say = [](const std::string&) {};
  }
  void TearDown() override {
    server = savedServer_;
    manifestKey = savedKey_;
    retryPause = 2000ms;
    say = savedSay_;
  }

  // Serves a build of the one blob, naming `base` as the blob before it.
  void serveBuild(const std::string& config, const std::string& blob, const std::string& base,
                  const std::string& extra = "", const std::string& sha256 = "") {
    std::string B = md5sum(config);
    srv.set("/tpr/wow/config/" + B.substr(0, 2) + "/" + B.substr(2, 2) + "/" + B, reply{200, "", config});
    srv.set(pathOf(blob), reply{200, "", blob});
    std::string entry = R"({"ekey":")" + keyOf(blob) + R"(","size":)" + std::to_string(blob.size()) +
                        R"(,"name":"Patch","sha256":")" + (sha256.empty() ? sha256sum(blob) : sha256) + "\"" +
                        (base.empty() ? "" : R"(,"base":")" + keyOf(base) + "\"") + "}";
    serveManifest(srv, R"({"build":")" + B + R"(","build_sha256":")" + sha256sum(config) + R"(","blobs":[)" + entry +
                           "]" + extra + "}");
  }

  std::string run(const tempDir& d, tracker& t, patchCounts* counts = nullptr) {
    try {
      update(d.str(), readBuildInfo(d.str()), fetchManifest(), t, counts);
    } catch (const failure& e) {
      return e.what();
    }
    return "";
  }

  // A client on build 1, then build 2 served.
  void onFirstBuild(const tempDir& d) {
    makeClient(d, "0123456789abcdef0123456789abcdef");
    serveBuild("cfg1", b.v1, "");
    tracker t;
    ASSERT_EQ(run(d, t), "");
    serveBuild("cfg2", b.v2, b.v1);
  }

  std::string stored(const tempDir& d, uint32_t archive) {
    std::string a = slurp(d.at("Data", "data", archiveName(archive)));
    return a.size() < 30 ? "" : a.substr(30);
  }

  static inline const twoBuilds b;
  testServer srv;

 private:
  std::string savedServer_, savedKey_;
  std::function<void(const std::string&)> savedSay_;
};

TEST_F(DeltaUpdate, AnEditedBlobIsFetchedByChunksWhereverTheServerAnswersRanges) {
  struct sample {
    rangeAnswers answers;
    bool byChunks;
    const char* what;
  };
  const sample cases[] = {
      {rangeAnswers::all, true, "several spans a request, multipart answers"},
      {rangeAnswers::first, true, "the first span of several alone"},
      {rangeAnswers::one, true, "one span a request, the whole file for more"},
      {rangeAnswers::single, true, "one span a request, 416 for more (a cache in front)"},
      {rangeAnswers::none, false, "no ranges"},
  };
  for (const sample& c : cases) {
    tempDir d;
    srv.answerRanges(rangeAnswers::none);
    onFirstBuild(d);
    srv.answerRanges(c.answers);
    int64_t sentBefore = srv.bytesSent(pathOf(b.v2));
    int requestsBefore = srv.requests(pathOf(b.v2));
    tracker t;
    t.total = int64_t(b.v2.size());
    patchCounts counts;
    ASSERT_EQ(run(d, t, &counts), "") << c.what;
    // A repair's closing line counts what crossed the network.
    EXPECT_EQ(counts.fetched, 1u) << c.what;
    EXPECT_EQ(counts.fetchedBytes, uint64_t(t.total)) << c.what;
    EXPECT_EQ(stored(d, 2), b.v2) << c.what;
    int64_t sent = srv.bytesSent(pathOf(b.v2)) - sentBefore;
    if (c.byChunks) {
      // The table, and the chunks around three edits (of at most 64 KiB
      // each), with what multipart costs around them. (A whole answer to
      // several spans is cut off as soon as its head arrives, but the
      // server has already queued more of it than the client reads.)
      if (c.answers != rangeAnswers::one) {
        EXPECT_LT(sent, 12 * 1024 + 6 * 64 * 1024) << c.what;
      }
      // The total is what was to be fetched, and all of it was.
      EXPECT_LT(t.total, int64_t(b.v2.size() / 4)) << c.what;
    } else {
      EXPECT_GE(sent, int64_t(b.v2.size())) << c.what;
      EXPECT_EQ(t.total, int64_t(b.v2.size())) << c.what;
    }
    EXPECT_EQ(t.done, t.total) << c.what;
    if (c.answers == rangeAnswers::all) {
      // The table, then one request for every span.
      EXPECT_EQ(srv.requests(pathOf(b.v2)) - requestsBefore, 2) << c.what;
      EXPECT_NE(srv.lastRequest(pathOf(b.v2)).find(","), std::string::npos) << c.what;
    }
    if (c.answers == rangeAnswers::single) {
      // The table, one refused request for several spans, then one request
      // a span: a refusal of several is never the whole blob.
      EXPECT_EQ(srv.lastRequest(pathOf(b.v2)).find(","), std::string::npos) << c.what;
      EXPECT_GT(srv.requests(pathOf(b.v2)) - requestsBefore, 3) << c.what;
    }
  }
}

TEST_F(DeltaUpdate, RangesGoToTheMirrorsInTurnAndAFailingOnesGoElsewhere) {
  // One mirror not yet in step, one serving another blob of the same length:
  // the chunks still come by ranges, from the own server.
  testServer behind, wrong;
  wrong.answerRanges(rangeAnswers::all);
  wrong.set(pathOf(b.v2), reply{200, "", encodeBlte(noise(b.v2.size(), 9))});
  tempDir d;
  srv.answerRanges(rangeAnswers::all);
  onFirstBuild(d);
  serveBuild("cfg2", b.v2, b.v1, R"(,"mirrors":[")" + behind.url() + "\",\"" + wrong.url() + "\"]");
  tracker t;
  t.total = int64_t(b.v2.size());
  ASSERT_EQ(run(d, t), "");
  EXPECT_EQ(stored(d, 2), b.v2);
  EXPECT_EQ(behind.requests(pathOf(b.v2)), 1);
  EXPECT_EQ(wrong.requests(pathOf(b.v2)), 1);
  EXPECT_LT(srv.bytesSent(pathOf(b.v2)), int64_t(b.v2.size() / 4));
  EXPECT_EQ(t.done, t.total);
}

TEST_F(DeltaUpdate, ABaseDamagedInTheClientMeansTheWholeBlob) {
  tempDir d;
  srv.answerRanges(rangeAnswers::all);
  onFirstBuild(d);
  std::string a = slurp(d.at("Data", "data", "data.001"));
  a[30 + b.v1.size() / 2] ^= 0x20;
  plant(d.at("Data", "data", "data.001"), a);
  tracker t;
  t.total = int64_t(b.v2.size());
  ASSERT_EQ(run(d, t), "");
  EXPECT_EQ(stored(d, 2), b.v2);
  EXPECT_EQ(srv.bytesSent(pathOf(b.v2)), int64_t(b.v2.size()));
  EXPECT_EQ(srv.lastRequest(pathOf(b.v2)).find("Range"), std::string::npos);
}

// A stored blob that fails its check with its chunk table intact: only the
// chunks that fail are fetched. A damaged table, or a server without
// ranges, means the whole blob.
TEST_F(DeltaUpdate, ADamagedBlobIsRepairedByFetchingOnlyTheChunksThatFail) {
  struct sample {
    const char* what;
    size_t flipAt;  // in the stored blob
    rangeAnswers answers;
    bool byChunks;
  } cases[] = {
      {"a flipped byte in a chunk", b.v1.size() / 2, rangeAnswers::all, true},
      {"two chunks far apart, one span each", b.v1.size() / 3, rangeAnswers::single, true},
      {"the chunk table itself", 40, rangeAnswers::all, false},
      {"a server without ranges", b.v1.size() / 2, rangeAnswers::none, false},
  };
  for (const sample& c : cases) {
    tempDir d;
    makeClient(d, "0123456789abcdef0123456789abcdef");
    serveBuild("cfg1", b.v1, "");
    srv.answerRanges(c.answers);
    tracker first;
    ASSERT_EQ(run(d, first), "") << c.what;
    std::string a = slurp(d.at("Data", "data", "data.001"));
    a[30 + c.flipAt] ^= 0x20;
    if (c.answers == rangeAnswers::single) a[30 + c.flipAt * 2] ^= 0x20;
    plant(d.at("Data", "data", "data.001"), a);
    int64_t sentBefore = srv.bytesSent(pathOf(b.v1));
    tracker t;
    t.total = int64_t(b.v1.size());
    patchCounts counts;
    ASSERT_EQ(run(d, t, &counts), "") << c.what;
    EXPECT_EQ(stored(d, 2), b.v1) << c.what;
    int64_t sent = srv.bytesSent(pathOf(b.v1)) - sentBefore;
    if (c.byChunks) {
      EXPECT_LE(sent, 2 * 64 * 1024) << c.what;
      EXPECT_EQ(counts.fetchedBytes, uint64_t(sent)) << c.what << ": the closing line counts what crossed";
    } else {
      EXPECT_GE(sent, int64_t(b.v1.size())) << c.what;
    }
    EXPECT_EQ(t.done, t.total) << c.what;
  }
}

TEST_F(DeltaUpdate, WrongBytesInARangeAnswerMeanTheWholeBlob) {
  tempDir d;
  srv.answerRanges(rangeAnswers::all);
  onFirstBuild(d);
  // A server whose file changed under its name after the table was read.
  std::string other = b.v2;
  for (size_t at = 20000; at < other.size(); at += 1000) other[at] ^= 1;
  srv.set(pathOf(b.v2), [&](int n) { return reply{200, "", n == 1 ? b.v2 : n == 2 ? other : b.v2}; });
  tracker t;
  t.total = int64_t(b.v2.size());
  tempDir logs;
  std::string log = logOf(logs, [&] { ASSERT_EQ(run(d, t), ""); });
  EXPECT_EQ(stored(d, 2), b.v2);
  EXPECT_EQ(srv.requests(pathOf(b.v2)), 3);
  EXPECT_NE(log.find("Z chunks of Patch given up: fetching it whole\n"), std::string::npos) << log;
  EXPECT_EQ(t.done, t.total);
  EXPECT_EQ(t.total, int64_t(b.v2.size()));
}

// Every chunk of the assembled blob checks out by its MD5, as chunks made to
// collide would: only the blob's SHA-256 tells it from the one the realm
// signed. Nothing of it is installed.
TEST_F(DeltaUpdate, AnAssembledBlobThatMissesItsSHA256FailsAsCorrupt) {
  tempDir d;
  srv.answerRanges(rangeAnswers::all);
  onFirstBuild(d);
  serveBuild("cfg2", b.v2, b.v1, "", sha256sum("another blob"));
  auto installed = [&] {
    std::vector<std::string> names;
    for (const std::string& n : listing(d.at("Data", "data")))
      if (n.find(".download") == std::string::npos) names.push_back(n + " " + slurp(d.at("Data", "data", n)));
    return names;
  };
  const std::vector<std::string> before = installed();
  const std::string info = slurp(d.at(".build.info"));
  tracker t;
  EXPECT_EQ(run(d, t), "download of Patch is corrupt");
  EXPECT_EQ(installed(), before);
  EXPECT_EQ(slurp(d.at(".build.info")), info);
}

TEST_F(DeltaUpdate, AChunkedFetchCutShortContinuesFromWhatItAssembled) {
  tempDir d;
  srv.answerRanges(rangeAnswers::all);
  onFirstBuild(d);
  // The table arrives; the spans are cut off part way, then nothing answers.
  srv.set(pathOf(b.v2), [&](int n) {
    reply r{200, "", b.v2};
    if (n == 2) r.cutAfter = 30000;
    if (n > 2) r.drop = true;
    return r;
  });
  tracker t;
  EXPECT_NE(run(d, t), "");
  int64_t sentBefore = srv.bytesSent(pathOf(b.v2));
  int requestsBefore = srv.requests(pathOf(b.v2));

  // The next run reads the table and what arrived from the staging file and
  // asks, in one request, only for what is still missing.
  srv.set(pathOf(b.v2), reply{200, "", b.v2});
  tracker again;
  again.total = int64_t(b.v2.size());
  ASSERT_EQ(run(d, again), "");
  EXPECT_EQ(stored(d, 2), b.v2);
  EXPECT_EQ(srv.requests(pathOf(b.v2)) - requestsBefore, 1);
  EXPECT_EQ(srv.lastRequest(pathOf(b.v2)).find("bytes=0-"), std::string::npos);
  EXPECT_LT(srv.bytesSent(pathOf(b.v2)) - sentBefore, 6 * 64 * 1024 - 20000);
  EXPECT_EQ(again.done, again.total);
}

}  // namespace
}  // namespace yd
