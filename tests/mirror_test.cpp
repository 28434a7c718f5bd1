// Blobs spread over the own server and the manifest's mirrors, each a real
// loopback server; a mirror that fails a blob hands it to another host.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>

#include "client_setup.h"
#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/base/status.h"
#include "core/server/manifest.h"
#include "core/server/mirrors.h"
#include "core/server/patch_server.h"
#include "core/server/unreachable.h"
#include "core/storage/blte.h"
#include "core/tools/publish.h"
#include "core/fetch/blob_fetch.h"
#include "core/update/manifest_trust.h"
#include "core/fetch/slow_mirror.h"
#include "platform/http.h"

namespace yd {
using namespace yd::testing;
using namespace std::chrono_literals;

namespace {

// A blob is served under its key, with the first two pairs of digits as directories: a key
// starting abcd gives /tpr/wow/data/ab/cd/abcd... The tests use the same string to set replies and
// to count requests.
std::string blobPath(const std::string& blob) {
  std::string E = keyOf(blob);
  return "/tpr/wow/data/" + E.substr(0, 2) + "/" + E.substr(2, 2) + "/" + E;
}

// A xorshift generator: the same seed gives the same bytes, so a failing run can be repeated, and
// different seeds give different blobs. The + 1 matters for seed 0, because a xorshift state of
// zero stays zero and would yield only null bytes.
std::string noise(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = char(x);
  }
  return s;
}

// Returns the message of the failure that f throws, or an empty string when it returns normally.
// Exceptions of other types pass through.
std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const failure& e) {
    return e.what();
  }
  return "";
}

class Mirrors : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = {server, manifestKey};
    savedStall_ = httpStallWindow;
    savedSlow_ = slowMirrorWindow;
    slowMirrorWindow = 1s;
    server = srv.url();
    manifestKey = testPublicKey();
    retryPause = 0ms;
    savedSay_ = say;
    say = [](const std::string&) {};
  }
  void TearDown() override {
    server = saved_[0];
    manifestKey = saved_[1];
    retryPause = 2000ms;
    httpStallWindow = savedStall_;
    slowMirrorWindow = savedSlow_;
    say = savedSay_;
  }

  // Blobs (six of four chunks each unless told) on every host, ranges answered; the
  // manifest, naming both mirrors, on the own server alone.
  void publishAll(const std::string& mirrorsJson, int count = 6, size_t size = 3 * blteChunkSize + 100) {
    for (int i = 0; i < count; ++i) blobs.push_back(encodeBlte(noise(size, unsigned(i + 7))));
    std::vector<patchBlob> named;
    for (size_t i = 0; i < blobs.size(); ++i) named.push_back({std::string("b").append(std::to_string(i)), blobs[i]});
    servePatch(srv, "config", named, R"(,"mirrors":)" + mirrorsJson);
    for (testServer* host : {&srv, &m1, &m2})
      for (const std::string& b : blobs) host->set(blobPath(b), reply{.body = b, .ranges = true});
  }
  std::string mirrorList() const { return "[\"" + m1.url() + "\",\"" + m2.url() + "/\"]"; }

  // Runs a whole update into a new client and returns its failure message, or an empty string on
  // success. The tracker's total is the sum of the encoded sizes. Callers that go on to
  // expectEveryBlobInPlace must pass dir, since that is where it looks.
  std::string run(tempDir& client) {
    return failureOf([&] {
      makeClient(client, "0123456789abcdef0123456789abcdef", {});
      tracker t;
      for (const std::string& b : blobs) t.total += int64_t(b.size());
      update(client.str(), readBuildInfo(client.str()), fetchManifest(), t);
    });
  }
  // Every blob's bytes, whole, in the client's archives.
  void expectEveryBlobInPlace() {
    // Archive names and offsets are not fixed by the test, so the data files are joined and each
    // blob is searched for as one unbroken run of bytes.
    std::string all;
    for (const std::string& name : listing(dir.at("Data", "data")))
      if (name.rfind("data.", 0) == 0) all += slurp(dir.at("Data", "data", name));
    for (size_t i = 0; i < blobs.size(); ++i) EXPECT_NE(all.find(blobs[i]), std::string::npos) << "blob " << i;
  }

  testServer srv, m1, m2;
  tempDir dir;
  std::vector<std::string> blobs;

 private:
  std::array<std::string, 2> saved_;
  std::chrono::milliseconds savedStall_, savedSlow_;
  std::function<void(const std::string&)> savedSay_;
};

TEST_F(Mirrors, AFailingMirrorsBlobsComeFromAnotherHostAndTheUpdateCompletes) {
  struct fault {
    const char* what;
    std::function<reply(const std::string& blob, int i)> serve;
  };
  const int64_t half = int64_t(2 * blteChunkSize);
  std::vector<fault> faults = {
      {"killed mid-body", [&](const std::string& b, int) { return reply{.body = b, .cutAfter = half}; }},
      {"stalled", [&](const std::string& b, int) { return reply{.body = b, .stallAfter = half}; }},
      // 2 kB/s: never a stall, but far slower than the other hosts.
      {"trickling", [&](const std::string& b, int) { return reply{.body = b, .trickleMs = 50, .trickleBytes = 100}; }},
      {"not yet in step (404)", [](const std::string&, int) { return reply{.status = 404}; }},
      // Another blob of the same length: only the content check can tell.
      {"serving a wrong blob",
       [](const std::string&, int i) { return reply{.body = encodeBlte(noise(3 * blteChunkSize + 100, unsigned(i + 99)))}; }},
  };
  for (const fault& f : faults) {
    SCOPED_TRACE(f.what);
    testServer own, good, bad;
    server = own.url();
    httpStallWindow = 1s;
    blobs.clear();
    for (int i = 0; i < 6; ++i) blobs.push_back(encodeBlte(noise(3 * blteChunkSize + 100, unsigned(i + 7))));
    std::vector<patchBlob> named;
    for (size_t i = 0; i < blobs.size(); ++i) named.push_back({std::string("b").append(std::to_string(i)), blobs[i]});
    // The faulty mirror is the first, so blobs 1 and 4 go there first; it
    // also serves documents, which must never be asked of it.
    servePatch(own, "config", named, std::string(R"(,"mirrors":[")").append(bad.url()) + "\",\"" + good.url() + "\"]");
    servePatch(bad, "config", named);
    for (size_t i = 0; i < blobs.size(); ++i) {
      own.set(blobPath(blobs[i]), reply{.body = blobs[i], .ranges = true});
      good.set(blobPath(blobs[i]), reply{.body = blobs[i], .ranges = true});
      bad.set(blobPath(blobs[i]), f.serve(blobs[i], int(i)));
    }
    tempDir client;
    std::string err = failureOf([&] {
      makeClient(client, "0123456789abcdef0123456789abcdef", {});
      tracker t;
      for (const std::string& b : blobs) t.total += int64_t(b.size());
      update(client.str(), readBuildInfo(client.str()), fetchManifest(), t);
    });
    ASSERT_EQ(err, "");
    std::string all;
    for (const std::string& name : listing(client.at("Data", "data")))
      if (name.rfind("data.", 0) == 0) all += slurp(client.at("Data", "data", name));
    for (size_t i = 0; i < blobs.size(); ++i) {
      std::string p = blobPath(blobs[i]);
      EXPECT_NE(all.find(blobs[i]), std::string::npos) << "blob " << i;
      // Every host had its share, and the faulty mirror's blobs came from another.
      if (i % 3 == 0) {
        EXPECT_GE(own.requests(p), 1) << i;
      }
      if (i % 3 == 2) {
        EXPECT_GE(good.requests(p), 1) << i;
      }
      if (i % 3 == 1) {
        EXPECT_GE(bad.requests(p), 1) << i;
        EXPECT_GE(own.requests(p) + good.requests(p), 1) << i;
      }
    }
    // A mirror's bytes that checked out are kept: the rest is asked for by range.
    if (f.what == std::string("killed mid-body")) {
      std::string p = blobPath(blobs[1]);
      std::string head = own.requests(p) ? own.lastRequest(p) : good.lastRequest(p);
      EXPECT_NE(head.find("Range: bytes="), std::string::npos) << head;
      EXPECT_EQ(head.find("If-Range"), std::string::npos) << head;  // the other host's validator means nothing here
    }
    for (const char* doc : {"/launcher/manifest.signed", "/launcher/manifest.json"})
      EXPECT_EQ(bad.requests(doc) + good.requests(doc), 0) << doc;
    EXPECT_EQ(bad.requests("/tpr/wow/config/" + md5sum("config").substr(0, 2) + "/" + md5sum("config").substr(2, 2) +
                           "/" + md5sum("config")),
              0);
  }
}

TEST_F(Mirrors, ABlobFailsOnlyWhenEveryHostFailedItWithTheOwnServersMessage) {
  publishAll(mirrorList());
  // 2 % 3 = 2, so this blob starts at the second mirror and reaches the own server only by being
  // handed on.
  const std::string p = blobPath(blobs[2]);
  // Wrong bytes on the own server too: the first bad blob's own message.
  const std::string wrong = encodeBlte(noise(3 * blteChunkSize + 100, 1234));
  for (testServer* host : {&srv, &m1, &m2}) host->set(p, reply{.body = wrong});
  EXPECT_EQ(run(dir), "download of b2 is corrupt");
  // Wrong bytes are not asked for again from the same host: one request each, then the next host.
  for (testServer* host : {&srv, &m1, &m2}) EXPECT_EQ(host->requests(p), 1);

  // Missing everywhere: the own server's three attempts, each mirror once.
  tempDir again;
  for (testServer* host : {&srv, &m1, &m2}) host->set(p, reply{.status = 404});
  EXPECT_EQ(run(again), "cannot download " + p + ": 404 Not Found (is the server up?)");
  // The servers outlive both runs, so their counts add up: one request from the corrupt run, then
  // three attempts at the own server. The first mirror gets just one more.
  EXPECT_EQ(srv.requests(p), 1 + 3);
  EXPECT_EQ(m1.requests(p), 1 + 1);
}

TEST_F(Mirrors, PlayingOfflineIsOfferedOnlyWhenTheOwnServerIsOutOfReach) {
  publishAll(mirrorList(), 3, 1000);
  const std::string p = blobPath(blobs[1]);
  struct row {
    reply own, mirrors;
    bool unreachable;
  };
  // Only the path of blob 1 is changed, so the manifest still arrives from the own server and the
  // update gets as far as the blobs. What the own server did with the blob decides the outcome,
  // whatever the mirrors did.
  const row rows[] = {
      {reply{.drop = true}, reply{.status = 404}, true},   // the own server out of reach, the mirrors behind
      {reply{.status = 404}, reply{.drop = true}, false},  // the own server answered; the mirrors are down
  };
  for (const row& r : rows) {
    srv.set(p, r.own);
    m1.set(p, r.mirrors);
    m2.set(p, r.mirrors);
    tempDir client;
    bool unreachable = false;
    try {
      makeClient(client, "0123456789abcdef0123456789abcdef", {});
      tracker t;
      update(client.str(), readBuildInfo(client.str()), fetchManifest(), t);
      // Without this, an update that wrongly succeeded would pass the second row, which also
      // expects unreachable to stay false.
      ADD_FAILURE() << "the update succeeded";
    } catch (const serverUnreachable&) {
      unreachable = true;
    } catch (const failure&) {
    }
    EXPECT_EQ(unreachable, r.unreachable);
  }
}

TEST_F(Mirrors, AMirrorThatKeepsFailingIsLeftOut) {
  // One request at a time to each host.
  size_t saved = parallelDownloads;
  parallelDownloads = 1;
  // Thirty blobs over three hosts make ten for each, enough for the mirror to be dropped well
  // before its share runs out.
  publishAll(mirrorList(), 30, 1000);
  for (const std::string& b : blobs) m1.set(blobPath(b), reply{.status = 503});
  std::string err = run(dir);
  // Restored ahead of the ASSERT, which returns from the test when it fails and would leave the
  // global at 1.
  parallelDownloads = saved;
  ASSERT_EQ(err, "");
  expectEveryBlobInPlace();
  int asked = 0;
  for (const std::string& b : blobs) asked += m1.requests(blobPath(b));
  // Of its ten blobs: the three that left it out, and at most one each that
  // the other two connections chose as the third failure arrived.
  EXPECT_LE(asked, 5);
}

TEST(MirrorList, OnlyAbsoluteHttpUrlsWithoutCredentialsOrFragmentsAndNoDowngrade) {
  // ok means that mirrorProblem returns an empty text. The own server's URL is part of the row
  // because plain http is accepted beside an http server and refused beside an https one.
  struct row {
    const char* url;
    const char* own;
    bool ok;
  };
  for (const row& r : std::vector<row>{
           {"https://cdn.example/realm", "https://patch.example", true},
           {"http://10.0.0.2:8080/tree/", "http://patch.example", true},
           {"HTTPS://CDN.example", "https://patch.example", true},
           {"http://cdn.example", "https://patch.example", false},  // an https server's mirror over plain http
           {"ftp://cdn.example", "http://patch.example", false},
           {"file:///srv/tree", "http://patch.example", false},
           {"cdn.example/realm", "http://patch.example", false},
           {"https://user:pw@cdn.example", "https://patch.example", false},
           {"https://cdn.example/realm#x", "https://patch.example", false},
           {"https://cdn.example/realm?sig=1", "https://patch.example", false},
           {"https://", "https://patch.example", false},
           {"https://cdn.example/a b", "https://patch.example", false},
       })
    EXPECT_EQ(mirrorProblem(r.url, r.own).empty(), r.ok) << r.url;
}

TEST_F(Mirrors, TheManifestsListIsStrictWhenSignedAndLenientWhenNot) {
  struct row {
    std::string list;
    std::string whenSigned;                 // the failure, or "" and then these mirrors:
    std::vector<std::string> signedMirrors, unsignedMirrors;
  };
  const std::string a = "http://127.0.0.1:1/a", b = "https://127.0.0.1:2";
  std::vector<row> rows = {
      {"[\"" + a + "/\",\"" + b + "\"]", "", {a, b}, {a, b}},
      {"null", "", {}, {}},
      {"[\"" + a + "\",\"ftp://x\"]", "bad manifest from the server", {}, {a}},
      {"[\"http://u:p@127.0.0.1/\"]", "bad manifest from the server", {}, {}},
      {"\"" + a + "\"", "json: cannot unmarshal string into field \"mirrors\" of type []string", {}, {}},
      {"[1]", "json: cannot unmarshal number into field \"mirrors\" of type string", {}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.list);
    servePatch(srv, "config", {}, R"(,"mirrors":)" + r.list);
    manifestKey = testPublicKey();
    // Both ways a signed manifest is read: the update's, which trusts keys
    // through the folder's record, and the plain one.
    tempDir folder;
    for (const auto& read : std::vector<std::function<Manifest()>>{
             [&] { return fetchTrustedManifest(folder.str()).man; }, [] { return fetchManifest(); }}) {
      Manifest m;
      EXPECT_EQ(failureOf([&] { m = read(); }), r.whenSigned);
      if (r.whenSigned.empty()) {
        EXPECT_EQ(m.Mirrors, r.signedMirrors);
      }
    }
    manifestKey = "";
    Manifest m = fetchManifest();
    EXPECT_EQ(m.Mirrors, r.unsignedMirrors);
  }
}

TEST(MirrorPublish, WritesTheMirrorsIntoTheSignedManifestAndRefusesAnUnusableOne) {
  tempDir in, out;
  plant(in.at("build.config"), "config");
  plant(in.at("game.exe"), "MZ game");
  publishRequest q;
  q.out = out.str();
  q.buildConfig = in.at("build.config");
  q.exe = in.at("game.exe");
  q.signingKey = testSecretKey;
  q.mirrors = {"https://user@cdn.example/tree"};
  EXPECT_EQ(failureOf([&] { publish(q); }), "a mirror URL must not carry credentials: https://user@cdn.example/tree");
  // The refusal has to come before anything is signed, so no manifest may be left in the output
  // tree.
  EXPECT_FALSE(std::filesystem::exists(out.at("launcher", "manifest.signed")));
  q.mirrors = {"https://cdn.example/tree", "https://backup.example"};
  publish(q);
  // Reads the manifest back through its signature, with the public half of the key used for
  // signing, and expects the mirrors unchanged and in the order given.
  Manifest m = decodeManifest(openSignedManifest(slurp(out.at("launcher", "manifest.signed")), testPublicKey()));
  EXPECT_EQ(m.Mirrors, q.mirrors);
}

}  // namespace

}  // namespace yd
