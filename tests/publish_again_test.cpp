// Rolling back: publish --again signs a build of the tree's history again
// under the next serial, and only while every file it names is there as it
// names it and it was signed by a key the realm trusts now.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/md5.h"
#include "core/base/utc_text.h"
#include "core/server/manifest.h"
#include "core/server/signed_manifest.h"
#include "core/tools/build_history.h"
#include "core/tools/keys_publish.h"
#include "core/tools/publish.h"
#include "core/tools/publish_again.h"
#include "failure_of.h"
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

const std::string otherPublicKey = publicKeyText(publicKeyOf(otherSecretKey));
const std::string rootSecretKey = fromHex(std::string(64, '5'));

// Two signed builds: the first (serial 1) with the blobs Patch and Art, a
// game and a launcher; the second (serial 2) with Patch changed and the
// executables carried over. The case may change the second build's request.
struct twoBuilds {
  tempDir in, out;
  publishResult first, second;
  explicit twoBuilds(const std::function<void(publishRequest&)>& secondBuild = {}) {
    plant(in.at("build.config"), "root = 01\n");
    plant(in.at("patch"), std::string(40000, 'p'));
    plant(in.at("art"), std::string(30000, 'a'));
    plant(in.at("game.exe"), "MZ game");
    plant(in.at("launcher.exe"), "MZ launcher");
    publishRequest q{out.str(), in.at("build.config"), {{in.at("patch"), "Patch"}, {in.at("art"), "Art"}},
                     in.at("game.exe"), in.at("launcher.exe"), "Patch 1", testSecretKey, 30, "", {}, {}, ""};
    first = publish(q);
    plant(in.at("build.config"), "root = 02\n");
    plant(in.at("patch"), std::string(40000, 'q'));
    q.exe = q.launcher = "";
    q.message = "Patch 2";
    q.expiresDays = std::nullopt;
    if (secondBuild) secondBuild(q);
    second = publish(q);
  }
  std::string launcher(const std::string& name) const { return out.at("launcher", name); }
  std::string blob(const publishedBlob& b) const {
    return out.at("tpr", "wow", "data", b.ekey.substr(0, 2), b.ekey.substr(2, 2), b.ekey);
  }
  std::string history(int64_t serial) const { return launcher("history/" + std::to_string(serial) + ".signed"); }
  publishRequest again(const std::string& key = testSecretKey) const {
    return {out.str(), "", {}, "", "", "", key, std::nullopt, "", {}, {}, ""};
  }
};

TEST(PublishAgain, ReleasesAnEarlierBuildUnderTheNextSerial) {
  twoBuilds t;
  publishResult r = publishAgain(t.again(), 1);
  EXPECT_EQ(r.serial, 3);
  // As a launcher reads it: the signature, then the promises of a signed manifest.
  Manifest m = decodeManifest(openSignedManifest(slurp(t.launcher("manifest.signed")), testPublicKey()));
  EXPECT_NO_THROW(checkSignedManifest(m, unixNow()));
  Manifest was = decodeManifest(openSignedManifest(slurp(t.history(1)), testPublicKey()));
  EXPECT_EQ(m.Serial, 3);
  EXPECT_EQ(m.Build, was.Build);
  EXPECT_EQ(m.BuildSHA256, was.BuildSHA256);
  EXPECT_EQ(m.ExeSHA256, was.ExeSHA256);
  EXPECT_EQ(m.LauncherSHA256, was.LauncherSHA256);
  EXPECT_EQ(m.Message, "Patch 1");
  // The expiry is the current build's, as publish keeps it.
  EXPECT_EQ(m.Expires, t.second.expires);
  ASSERT_EQ(m.Blobs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(m.Blobs[i].EKey, was.Blobs[i].EKey) << i;
    EXPECT_EQ(m.Blobs[i].SHA256, was.Blobs[i].SHA256) << i;
  }
  // Players hold the second build's Patch: that is what their delta starts from.
  EXPECT_EQ(m.Blobs[0].Base, t.second.blobs[0].ekey);
  EXPECT_EQ(m.Blobs[1].Base, "");
  EXPECT_EQ(slurp(t.history(3)), slurp(t.launcher("manifest.signed")));
  EXPECT_EQ(slurp(t.launcher("manifest.json")), manifestBytes(slurp(t.history(3))));

  // --expires counts from now, and the next publish continues above it.
  publishRequest q = t.again();
  q.expiresDays = 0;
  EXPECT_EQ(publishAgain(q, 2).expires, 0);
  EXPECT_EQ(publishAgain(t.again(), 3).serial, 5);
}

TEST(PublishAgain, RefusesABuildTheTreeNoLongerHoldsOrTheRealmNoLongerTrusts) {
  struct {
    const char* name;
    int64_t serial;
    std::function<void(publishRequest&)> secondBuild;
    std::function<void(twoBuilds&, publishRequest&)> damage;
    std::vector<std::string> named;  // each in the message
  } cases[] = {
      {"a prune took its Patch and its build config", 1, {},
       [](twoBuilds& t, publishRequest&) {
         std::filesystem::remove(t.blob(t.first.blobs[0]));
         std::filesystem::remove(t.out.at("tpr", "wow", "config", t.first.build.substr(0, 2),
                                          t.first.build.substr(2, 2), t.first.build));
       },
       {"cannot release build 1 again: ", "is missing", "the blob Patch", "its build config", "Publish it in full"}},
      {"its Art damaged, the size kept", 1, {},
       [](twoBuilds& t, publishRequest&) {
         std::string bytes = slurp(t.blob(t.first.blobs[1]));
         bytes[bytes.size() - 1] ^= 1;
         plant(t.blob(t.first.blobs[1]), bytes);
       },
       {"the blob Art", "is damaged"}},
      {"a later build replaced the game", 1, [](publishRequest& q) { q.exe = q.buildConfig; }, {},
       {"Wow-64_Custom.exe is not the file the build names (a later build replaced it)"}},
      {"a later build replaced the launcher", 1, [](publishRequest& q) { q.launcher = q.buildConfig; }, {},
       {"Launcher.exe is not the file the build names"}},
      {"the entry's manifest edited", 1, {},
       [](twoBuilds& t, publishRequest&) {
         std::string doc = slurp(t.history(1));
         doc.replace(doc.find("Patch 1"), 7, "Patch 9");
         plant(t.history(1), doc);
       },
       {"1.signed does not verify (its signature does not hold for its manifest): it is not released again"}},
      {"the entry signed by another key", 1, {},
       [](twoBuilds& t, publishRequest&) {
         plant(t.history(1), signManifest(manifestBytes(slurp(t.history(1))), otherSecretKey));
       },
       {"1.signed is signed by the key " + otherPublicKey + ", not by this key " + testPublicKey()}},
      // The realm moved to a new release key: what the dropped key signed
      // may be whoever holds it's.
      {"the entry's key no longer named", 1, {},
       [](twoBuilds& t, publishRequest& q) {
         publishKeys({t.out.str(), rootSecretKey, "", {otherPublicKey}, 0});
         q.signingKey = otherSecretKey;
         q.previousKey = testPublicKey();
       },
       {"1.signed is signed by the key " + testPublicKey() + ", which the keys document", "does not name now"}},
      {"no such build", 7, {}, {}, {"7.signed does not exist: the tree's history holds no build 7"}},
  };
  for (auto& c : cases) {
    twoBuilds t(c.secondBuild);
    publishRequest q = t.again();
    if (c.damage) c.damage(t, q);
    const std::string before = slurp(t.launcher("manifest.signed"));
    std::string got = failureOf([&] { publishAgain(q, c.serial); });
    for (const std::string& n : c.named) EXPECT_NE(got.find(n), std::string::npos) << c.name << ": " << got;
    EXPECT_EQ(slurp(t.launcher("manifest.signed")), before) << c.name;
    EXPECT_FALSE(testing::exists(t.history(3))) << c.name;
  }
}

}  // namespace
}  // namespace yd
