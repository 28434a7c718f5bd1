// Patch day on the server: publish --preload announces the next build in
// launcher/next.signed without touching a byte of the current build, and
// publish --release makes it current without reading a blob again.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/base/md5.h"
#include "core/base/utc_text.h"
#include "core/server/manifest.h"
#include "core/server/signed_manifest.h"
#include "core/tools/build_history.h"
#include "core/tools/prune.h"
#include "core/tools/publish.h"
#include "core/tools/refresh.h"
#include "core/tools/release.h"
#include "failure_of.h"
#include "platform/tree_dir.h"
#include "signing_keys.h"
#include "temp_dir.h"

namespace yd {
namespace {

using testing::failureOf;
using testing::otherSecretKey;
using testing::plant;
using testing::slurp;
using testing::tempDir;
using testing::testPublicKey;
using testing::testSecretKey;

// Reads each regular file below root in full, keyed by its relative path with forward slashes, so
// comparing two maps shows a file added, removed or changed. Folders are not recorded, so an empty
// one left behind goes unnoticed.
std::map<std::string, std::string> filesUnder(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).generic_string()] = slurp(e.path().string());
  return out;
}

// A realm on its first build (Patch and Art, a game), whose next build
// changes Patch and the game.
struct patchDay {
  tempDir in, out;
  publishResult current;
  // Publishes the first build, then rewrites three of the four inputs in place. The requests hold
  // paths, so the same request() describes build one before the rewrite and build two after it;
  // the art keeps its bytes.
  patchDay() {
    plant(in.at("build.config"), "root = 01\n");
    plant(in.at("patch"), std::string(40000, 'p'));
    plant(in.at("art"), std::string(30000, 'a'));
    plant(in.at("game.exe"), "MZ game 1");
    current = publish(request());
    plant(in.at("build.config"), "root = 02\n");
    plant(in.at("patch"), std::string(40000, 'q'));
    plant(in.at("game.exe"), "MZ game 2");
  }
  publishRequest request() const {
    publishRequest q;
    q.out = out.str();
    q.buildConfig = in.at("build.config");
    q.blobs = {{in.at("patch"), "Patch"}, {in.at("art"), "Art"}};
    q.exe = in.at("game.exe");
    q.signingKey = testSecretKey;
    q.expiresDays = 30;
    // The cache sits beside the inputs, because inside the tree it would count as one more
    // published file in the snapshots.
    q.cache = in.at("input-cache.txt");
    return q;
  }
  publishRequest preload(int64_t releaseAt = 0) const {
    publishRequest q = request();
    q.preload = true;
    q.releaseAt = releaseAt;
    return q;
  }
  // Names just the tree and a key. Refreshing and releasing both take this request, so whatever
  // else ends up in their manifests must come from the tree itself.
  publishRequest release(const std::string& key = testSecretKey) const {
    publishRequest q;
    q.out = out.str();
    q.signingKey = key;
    return q;
  }
  std::string launcher(const std::string& name) const { return out.at("launcher", name); }
  Manifest signedAt(const std::string& name) const {
    return decodeManifest(openSignedManifest(slurp(launcher(name)), testPublicKey()));
  }
};

TEST(PublishPreload, AnnouncesTheNextBuildWithoutTouchingTheCurrentOne) {
  patchDay t;
  std::map<std::string, std::string> before = filesUnder(t.out.at("launcher"));
  int64_t releaseAt = 0;
  ASSERT_TRUE(parseUtcText("2027-03-12 18:00", releaseAt));
  publishResult next = publish(t.preload(releaseAt));

  std::map<std::string, std::string> after = filesUnder(t.out.at("launcher"));
  // This loop lets extra files pass and the count after it catches them; together they prove that
  // the three new files are the sole difference.
  for (auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name;
  EXPECT_EQ(after.size(), before.size() + 3);  // next.signed, next.json, next/Wow-64_Custom.exe
  EXPECT_EQ(slurp(t.launcher("next.json")), next.manifest);

  Manifest m = t.signedAt("next.signed");
  EXPECT_NO_THROW(checkSignedManifest(m, unixNow()));
  EXPECT_EQ(m.Build, next.build);
  // The current build holds serial 1, so the announcement takes 2, but it does not reserve that
  // number: a refresh may use it as well.
  EXPECT_EQ(m.Serial, 2);
  EXPECT_EQ(m.ReleaseAt, releaseAt);
  EXPECT_EQ(utcText(m.ReleaseAt), "2027-03-12 18:00 UTC");
  EXPECT_EQ(m.Exe, "/launcher/next/Wow-64_Custom.exe");
  EXPECT_EQ(slurp(t.launcher("next/Wow-64_Custom.exe")), "MZ game 2");
  ASSERT_EQ(m.Blobs.size(), 2u);
  EXPECT_EQ(m.Blobs[0].Base, t.current.blobs[0].ekey);  // players hold the current Patch
  // Blobs are stored two folders deep by the start of their key: one beginning abcd lies in ab/cd
  // under its whole key.
  for (const publishedBlob& b : next.blobs)
    EXPECT_TRUE(std::filesystem::exists(t.out.at("tpr/wow/data", b.ekey.substr(0, 2), b.ekey.substr(2, 2), b.ekey)));
}

TEST(PublishPreload, ReleaseMakesTheAnnouncedBuildCurrentUnderTheNextSerial) {
  patchDay t;
  // The announced hour is a day ahead, yet the release below goes through at once, so
  // releasePreloaded does not wait for it.
  publishResult next = publish(t.preload(unixNow() + 86400));
  publishResult refreshed = refreshPublished(t.release());  // the daily refresh goes on meanwhile
  EXPECT_EQ(refreshed.serial, 2);

  // Nothing is read but the announcement: the inputs may be gone by then.
  std::filesystem::remove_all(t.in.str());
  // The refresh used up serial 2, which the announcement also carries. The release therefore has
  // to count on from the current manifest and sign again as 3; reusing the announced 2 would give
  // two manifests one serial.
  publishResult r = releasePreloaded(t.release());
  EXPECT_EQ(r.build, next.build);
  EXPECT_EQ(r.serial, 3);
  Manifest m = t.signedAt("manifest.signed");
  EXPECT_NO_THROW(checkSignedManifest(m, unixNow()));
  EXPECT_EQ(m.Build, next.build);
  EXPECT_EQ(m.Serial, 3);
  EXPECT_EQ(m.ReleaseAt, 0);
  // The executable moves out of next/, so the path inside the manifest has to change with it and
  // the document cannot be copied over as announced.
  EXPECT_EQ(m.Exe, "/launcher/Wow-64_Custom.exe");
  EXPECT_EQ(md5sum(slurp(t.launcher("Wow-64_Custom.exe"))), m.ExeMD5);
  EXPECT_EQ(m.Blobs[0].Base, t.current.blobs[0].ekey);
  EXPECT_EQ(slurp(t.launcher("history/3.signed")), slurp(t.launcher("manifest.signed")));
  Manifest none;
  EXPECT_FALSE(readNextManifest(treeFolder::openRoot(t.out.str(), "test"), none));
  EXPECT_FALSE(std::filesystem::exists(t.launcher("next/Wow-64_Custom.exe")));
  EXPECT_NE(failureOf([&] { releasePreloaded(t.release()); }).find("nothing is announced to release"),
            std::string::npos);
}

TEST(PublishPreload, ReleaseRefusesAnAnnouncementItCannotVouchForAndChangesNothing) {
  struct refusal {
    const char* what;
    std::function<void(patchDay&, const publishResult&)> spoil;
    std::string key;
    const char* says;
  };
  const std::vector<refusal> cases = {
      {"a blob removed from the tree",
       [](patchDay& t, const publishResult& next) {
         const std::string& k = next.blobs[0].ekey;
         std::filesystem::remove(t.out.at("tpr/wow/data", k.substr(0, 2), k.substr(2, 2), k));
       },
       testSecretKey, "the blob Patch"},
      {"the waiting game replaced",
       [](patchDay& t, const publishResult&) { plant(t.launcher("next/Wow-64_Custom.exe"), "MZ other"); },
       testSecretKey, "Wow-64_Custom.exe is not the file the build names"},
      {"an announcement signed by another key",
       [](patchDay& t, const publishResult& next) {
         // The manifest text is the announced one, so nothing but the signer can cause the
         // refusal.
         plant(t.launcher("next.signed"), signManifest(next.manifest, otherSecretKey));
       },
       testSecretKey, "not by this key"},
      {"an announcement whose signature does not hold",
       [](patchDay& t, const publishResult&) {
         std::string doc = slurp(t.launcher("next.signed"));
         doc[doc.size() - 5] ^= 1;
         plant(t.launcher("next.signed"), doc);
       },
       testSecretKey, "does not verify"},
  };
  for (const refusal& c : cases) {
    patchDay t;
    publishResult next = publish(t.preload());
    c.spoil(t, next);
    // Taken after the damage, so the comparison below measures what the refused release did and
    // not what the case itself changed.
    std::map<std::string, std::string> before = filesUnder(t.out.str());
    EXPECT_NE(failureOf([&] { releasePreloaded(t.release(c.key)); }).find(c.says), std::string::npos) << c.what;
    EXPECT_EQ(filesUnder(t.out.str()), before) << c.what;
  }
}

TEST(PublishPreload, AFullPublishOfTheSameInputsFindsEveryBlobAndEndsTheAnnouncement) {
  patchDay t;
  publishResult next = publish(t.preload());
  publishResult full = publish(t.request());
  EXPECT_EQ(full.build, next.build);
  for (const publishedBlob& b : full.blobs) EXPECT_TRUE(b.existed) << b.name;
  EXPECT_EQ(t.signedAt("manifest.signed").Build, next.build);
  EXPECT_FALSE(std::filesystem::exists(t.launcher("next.signed")));
  // An announcement of another build stays through a publish of the current one.
  publish(t.preload());
  // The waiting announcement is of the build with root = 02. A different config text gives a
  // different build, so this publish must not clear it.
  plant(t.in.at("build.config"), "root = 02 hotfix\n");
  publish(t.request());
  EXPECT_TRUE(std::filesystem::exists(t.launcher("next.signed")));
}

TEST(PublishPreload, PruneKeepsTheAnnouncedBuildsFilesUntilItIsWithdrawn) {
  patchDay t;
  // Gives Patch content that no published build shares, so the announcement alone can keep its
  // blob.
  plant(t.in.at("patch"), std::string(50000, 'n'));
  publishResult next = publish(t.preload());
  const std::string& k = next.blobs[0].ekey;
  const std::string blob = t.out.at("tpr/wow/data", k.substr(0, 2), k.substr(2, 2), k);
  pruneTree(t.out.str(), 1, false);
  EXPECT_TRUE(std::filesystem::exists(blob));
  withdrawNext(treeFolder::openRoot(t.out.str(), "test"));
  // The same call with the same arguments now deletes the blob, so the withdrawal is what made the
  // difference.
  pruneTree(t.out.str(), 1, false);
  EXPECT_FALSE(std::filesystem::exists(blob));
}

TEST(PublishPreload, RefusesAnUnsignedAnnouncementAndOneWithNoCurrentBuild) {
  patchDay t;
  tempDir empty;
  // This request lacks both a key and a current build in its tree. The message shows that the
  // missing key is reported first; the next request has a key and so reaches the second check.
  publishRequest unsignedOne = t.preload();
  unsignedOne.out = empty.str();
  unsignedOne.signingKey = "";
  unsignedOne.expiresDays = std::nullopt;
  EXPECT_NE(failureOf([&] { publish(unsignedOne); }).find("publish --preload announces a signed build"),
            std::string::npos);
  publishRequest first = t.preload();
  first.out = empty.str();
  EXPECT_NE(failureOf([&] { publish(first); }).find("has none: publish its first build in full"), std::string::npos);
}

}  // namespace
}  // namespace yd
