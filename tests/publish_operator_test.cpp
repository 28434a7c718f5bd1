// What publish tells and keeps for the operator: the input cache, the
// summary, the history and the warnings.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/base/failure.h"
#include "core/base/sha256.h"
#include "core/base/utc_text.h"
#include "core/server/manifest.h"
#include "core/server/signed_manifest.h"
#include "core/storage/blte.h"
#include "core/tools/publish.h"
#include "core/tools/publish_summary.h"
#include "core/tools/refresh.h"
#include "failure_of.h"
#include "platform/tree_dir.h"
#include "signing_keys.h"
#include "temp_dir.h"

namespace yd {
namespace {

using testing::failureOf;
using testing::plant;
using testing::slurp;
using testing::tempDir;
namespace fs = std::filesystem;

// A blob lies two folders deep, named by the first two pairs of its key's digits: 3f2a… is at
// tpr/wow/data/3f/2a/3f2a….
std::string keyed(const std::string& root, const std::string& key) {
  return root + "/tpr/wow/data/" + key.substr(0, 2) + "/" + key.substr(2, 2) + "/" + key;
}

struct inputs {
  tempDir dir;
  publishRequest request(const std::string& out) {
    if (!fs::exists(dir.at("build.config"))) {
      plant(dir.at("build.config"), "root = 00\n");
      plant(dir.at("text.txt"), std::string(700000, 't'));                       // encoded, compressed
      plant(dir.at("ready.blte"), std::string("BLTE\0\0\0\0", 8) + "Nready");  // copied as it is
      plant(dir.at("game.exe"), "MZ game");
    }
    publishRequest q;
    q.out = out;
    q.buildConfig = dir.at("build.config");
    q.blobs = {{dir.at("text.txt"), "Texts"}, {dir.at("ready.blte"), ""}};
    q.exe = dir.at("game.exe");
    q.cache = dir.at("input-cache.txt");
    return q;
  }
};

Manifest signedBuild(const tempDir& out) {
  return decodeManifest(openSignedManifest(slurp(out.at("launcher", "manifest.signed")), testing::testPublicKey()));
}

// Write times by key. last_write_time throws for a missing file, so this also requires that each
// blob is where its key says.
std::map<std::string, fs::file_time_type> blobTimes(const publishResult& r, const std::string& out) {
  std::map<std::string, fs::file_time_type> t;
  for (const publishedBlob& b : r.blobs) t[b.ekey] = fs::last_write_time(keyed(out, b.ekey));
  return t;
}

TEST(PublishInputs, AnUnchangedRepublishWritesNoBlobAndADamagedOneIsMadeAgain) {
  inputs in;
  tempDir out;
  publishResult first = publish(in.request(out.str()));
  for (const publishedBlob& b : first.blobs) EXPECT_FALSE(b.existed) << b.name;
  auto times = blobTimes(first, out.str());
  std::string cache = slurp(in.dir.at("input-cache.txt"));
  EXPECT_EQ(cache.rfind("yarrowdune input cache 1\n", 0), 0u) << cache;
  EXPECT_FALSE(testing::exists(out.at("input-cache.txt")));  // never where the web server serves it

  // Old enough that a rewrite would show in the times.
  for (auto& [key, t] : times) fs::last_write_time(keyed(out.str(), key), t - std::chrono::hours(1));
  times = blobTimes(first, out.str());
  publishResult again = publish(in.request(out.str()));
  EXPECT_EQ(again.manifest.substr(again.manifest.find("\"blobs\"")), first.manifest.substr(first.manifest.find("\"blobs\"")));
  for (const publishedBlob& b : again.blobs) EXPECT_TRUE(b.existed) << b.name;
  EXPECT_EQ(blobTimes(again, out.str()), times);

  // The cache is trusted only as far as the blob files bear it out: a
  // damaged, cut or missing blob is written again, whole.
  const std::string textBlob = keyed(out.str(), first.blobs[0].ekey), readyBlob = keyed(out.str(), first.blobs[1].ekey);
  const std::string goodText = slurp(textBlob), goodReady = slurp(readyBlob);
  struct {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"a flipped byte in a chunk", [&] { std::string b = goodText; b.back() ^= 1; plant(textBlob, b); }},
      {"a cut blob", [&] { plant(textBlob, goodText.substr(0, goodText.size() / 2)); }},
      {"a missing blob", [&] { fs::remove(textBlob); }},
      {"a damaged ready-made blob", [&] { plant(readyBlob, std::string("BLTE\0\0\0\0", 8) + "Nreadz"); }},
      {"a damaged cache", [&] { plant(in.dir.at("input-cache.txt"), "yarrowdune input cache 1\nzz 12 x\n"); }},
  };
  for (auto& c : cases) {
    c.damage();
    publish(in.request(out.str()));
    EXPECT_EQ(slurp(textBlob), goodText) << c.name;
    EXPECT_EQ(slurp(readyBlob), goodReady) << c.name;
  }

  // A changed input makes a new blob; the old one stays for players mid-update.
  plant(in.dir.at("text.txt"), std::string(700000, 'u'));
  publishResult changed = publish(in.request(out.str()));
  EXPECT_NE(changed.blobs[0].ekey, first.blobs[0].ekey);
  EXPECT_FALSE(changed.blobs[0].existed);
  EXPECT_TRUE(changed.blobs[1].existed);
  EXPECT_TRUE(testing::exists(textBlob));
}

// Whoever can write into the tree can place a well-formed blob under any key,
// and a cache line that sends an input to it. What a signed publish vouches
// for is the blob the input itself makes, wherever the cache lies.
TEST(PublishInputs, SignsOnlyTheBlobEachInputMakesWhateverTheCacheSays) {
  inputs in;
  tempDir clean;
  publishRequest honest = in.request(clean.str());
  honest.cache = "";
  const publishResult want = publish(honest);
  plant(in.dir.at("evil.txt"), "the attacker's bytes");
  plant(in.dir.at("evil.blte"), encodeBlte("the attacker's bytes"));
  const std::string text = sha256sum(slurp(in.dir.at("text.txt"))), ready = sha256sum(slurp(in.dir.at("ready.blte")));
  struct {
    const char* name;
    std::string input;    // the SHA-256 the poisoned line names
    std::string planted;  // the input whose blob is planted in the tree for it
    bool oldCache;        // the line is in the tree's old cache, and the operator has none yet
  } cases[] = {
      {"the operator's cache sends the text to a planted blob", text, "evil.txt", false},
      {"the tree's old cache does", text, "evil.txt", true},
      {"a planted blob for the ready-made one", ready, "evil.blte", false},
      {"an encoded blob for the ready-made one", ready, "evil.txt", true},
      {"the text sent to the tree's honest ready-made blob", text, "ready.blte", false},
  };
  for (auto& c : cases) {
    tempDir out;
    publishRequest q = in.request(out.str());
    q.signingKey = testing::testSecretKey;
    publishedBlob planted = publishBlobFile(in.dir.at(c.planted), treeFolder::openRoot(out.at("tpr", "wow", "data"), "publish"));
    fs::remove(q.cache);
    plant(c.oldCache ? out.at("input-cache.txt") : q.cache,
          "yarrowdune input cache 1\n" + c.input + " " + planted.ekey + " " + std::to_string(planted.size) + "\n");
    publish(q);
    Manifest m = signedBuild(out);
    ASSERT_EQ(m.Blobs.size(), 2u) << c.name;
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(m.Blobs[i].EKey, want.blobs[i].ekey) << c.name << " blob " << i;
      EXPECT_EQ(m.Blobs[i].SHA256, want.blobs[i].sha256) << c.name << " blob " << i;
      EXPECT_EQ(slurp(keyed(out.str(), m.Blobs[i].EKey)), slurp(keyed(clean.str(), m.Blobs[i].EKey))) << c.name;
    }
    // Read once, as hints, and gone from where the web server serves it.
    EXPECT_FALSE(testing::exists(out.at("input-cache.txt"))) << c.name;
    EXPECT_NE(slurp(q.cache).find(text + " " + want.blobs[0].ekey), std::string::npos) << c.name;
  }
}

TEST(PublishInputs, RefusesABlobNameListedTwiceAndWarnsOfAnEmptyBuild) {
  inputs in;
  tempDir out;
  publishRequest q = in.request(out.str());
  plant(in.dir.at("other", "text.txt"), "other text");
  q.blobs.push_back({in.dir.at("other", "text.txt"), "Texts"});
  EXPECT_EQ(failureOf([&] { publish(q); }),
            "the blob name \"Texts\" is listed twice: give each --blob its own name (--blob FILE=NAME)");
  q.blobs = {{in.dir.at("text.txt"), ""}, {in.dir.at("other", "text.txt"), ""}};  // the same base name
  EXPECT_NE(failureOf([&] { publish(q); }).find("\"text.txt\" is listed twice"), std::string::npos);
  EXPECT_FALSE(testing::exists(out.at("launcher", "manifest.json")));

  q = in.request(out.str());
  EXPECT_TRUE(publish(q).warnings.empty());
  // q holds paths, not contents, so the emptied config is what the next publish reads.
  plant(in.dir.at("build.config"), "");
  q.blobs.clear();
  publishResult r = publish(q);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "the build config " + in.dir.at("build.config") +
                                " is empty: clients on this build have no build configuration to read",
                            "this build has no blobs: clients switch to it without fetching any"}));
}

TEST(PublishInputs, KeepsEachBuildsManifestInTheHistory) {
  inputs in;
  tempDir out;
  publishResult first = publish(in.request(out.str()));
  EXPECT_EQ(slurp(out.at("launcher", "history", "1.json")), first.manifest);
  publishRequest q = in.request(out.str());
  q.signingKey = testing::testSecretKey;
  // The first signed build counts from 1 again: nothing unsigned in the tree
  // may set a serial that players' launchers will hold it to.
  EXPECT_EQ(publish(q).serial, 1);
  // The history keeps the signed document itself, byte for byte, not only the manifest inside it.
  EXPECT_EQ(slurp(out.at("launcher", "history", "1.signed")), slurp(out.at("launcher", "manifest.signed")));
  publish(q);
  EXPECT_EQ(slurp(out.at("launcher", "history", "2.signed")), slurp(out.at("launcher", "manifest.signed")));
  EXPECT_EQ(slurp(out.at("launcher", "history", "1.json")), first.manifest);
}

TEST(PublishSummary, SaysWhatIsNewWhatIsReusedAndWhenItExpires) {
  publishResult r;
  r.build = "3f2a0000000000000000000000000001";
  r.serial = 7;
  r.blobs = {{"a", 14200000, "new", "", false, ""}, {"b", 5, "old", "", true, ""}, {"c", 7, "old", "", true, ""}};
  r.expires = 1799146800;  // 2027-01-05 11:00 UTC
  EXPECT_EQ(publishSummary(r, true),
            "build 3f2a0000000000000000000000000001, serial 7: 3 blobs, 1 new (14.2 MB), 2 unchanged; expires "
            "2027-01-05 11:00 UTC");
  r.expiryKept = true;
  EXPECT_EQ(publishSummary(r, true).substr(publishSummary(r, true).find(';')), "; expires 2027-01-05 11:00 UTC (kept)");
  r.expires = 0;
  EXPECT_EQ(publishSummary(r, true).substr(publishSummary(r, true).find(';')), "; never expires");
  r.blobs.resize(1);
  EXPECT_EQ(publishSummary(r, false).substr(publishSummary(r, false).find(':')),
            ": 1 blob, 1 new (14.2 MB), 0 unchanged; unsigned");
  EXPECT_EQ(utcText(0), "1970-01-01 00:00 UTC");
  EXPECT_EQ(utcText(951825599), "2000-02-29 11:59 UTC");
}

// A publish that names no expiry keeps the one players' launchers already
// hold the realm to; dropping it takes a word. A refresh does the same.
TEST(PublishExpiry, KeepsThePreviousExpiryUnlessToldOtherwise) {
  inputs in;
  const int64_t now = unixNow(), day = 86400;
  struct {
    const char* name;
    std::optional<int> first, next;  // --expires of the first build and the next publish or refresh
    int64_t days;                    // the next build's, from now; 0: none
    bool kept;
  } cases[] = {
      {"none asked: the previous one", 7, std::nullopt, 7, true},
      {"0: none", 7, 0, 0, false},
      {"a new one", 7, 30, 30, false},
      {"none before, none asked", 0, std::nullopt, 0, false},
  };
  for (bool refresh : {false, true}) {
    for (auto& c : cases) {
      tempDir out;
      publishRequest q = in.request(out.str());
      q.signingKey = testing::testSecretKey;
      q.expiresDays = c.first;
      const int64_t firstExpiry = publish(q).expires;
      q.exe = "";
      q.expiresDays = c.next;
      publishResult r = refresh ? refreshPublished(q) : publish(q);
      Manifest m = signedBuild(out);
      std::string name = std::string(refresh ? "refresh: " : "publish: ") + c.name;
      EXPECT_EQ(m.Expires, r.expires) << name;
      EXPECT_EQ(r.expiryKept, c.kept) << name;
      if (c.kept)
        EXPECT_EQ(m.Expires, firstExpiry) << name;
      else if (c.days == 0)
        EXPECT_EQ(m.Expires, 0) << name;
      else
        EXPECT_NEAR(double(m.Expires), double(now + c.days * day), 60.0) << name;
    }

    // A passed expiry is not kept: launchers would refuse the build at once.
    tempDir out;
    publishRequest q = in.request(out.str());
    q.signingKey = testing::testSecretKey;
    publish(q);
    std::string m = slurp(out.at("launcher", "manifest.json"));
    m.insert(m.find("\"serial\""), "\"expires\": 1000,\n  ");
    plant(out.at("launcher", "manifest.signed"), signManifest(m, testing::testSecretKey));
    const std::string before = slurp(out.at("launcher", "manifest.signed"));
    q.expiresDays = std::nullopt;
    EXPECT_EQ(failureOf([&] { refresh ? refreshPublished(q) : publish(q); }),
              "the previous build expired on 1970-01-01 00:16 UTC, and this one would keep that expiry: give "
              "--expires DAYS (or --no-expiry)");
    EXPECT_EQ(slurp(out.at("launcher", "manifest.signed")), before);
    q.expiresDays = 0;
    EXPECT_EQ((refresh ? refreshPublished(q) : publish(q)).expires, 0);
  }
}

}  // namespace
}  // namespace yd
