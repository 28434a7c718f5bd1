// What a signed publish takes from the tree it publishes into: only what its
// own key signed there. The web root's plain files are anyone's who can edit
// the news.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "core/base/ed25519.h"
#include "core/base/md5.h"
#include "core/base/sha256.h"
#include "core/base/utc_text.h"
#include "core/server/manifest.h"
#include "core/server/signed_manifest.h"
#include "core/server/keys_document.h"
#include "core/tools/keys_publish.h"
#include "core/tools/publish.h"
#include "core/tools/refresh.h"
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
const std::string thirdSecretKey = fromHex(std::string(64, '5'));
const std::string thirdPublicKey = publicKeyText(publicKeyOf(thirdSecretKey));

// A tree with one signed build (a game and a launcher), and the request
// that publishes the next build without giving the executables again.
struct signedTree {
  tempDir in, out;
  publishRequest next;
  // Publishes serial 1 under the given key, then rewrites the config and keeps a request without
  // executables. Publishing next therefore has to take both from the tree, which is where these
  // tests interfere.
  signedTree(const std::string& key = testSecretKey) {
    plant(in.at("build.config"), "root = 01\n");
    plant(in.at("game.exe"), "MZ game");
    plant(in.at("launcher.exe"), "MZ launcher");
    // Members are given by position: the seventh is the signing key and the eighth the days until
    // expiry, so a reordered publishRequest has to be matched here and in the requests below that
    // are written the same way.
    publishRequest q{out.str(), in.at("build.config"), {}, in.at("game.exe"), in.at("launcher.exe"), "", key, 0, "", {},
                     {}, ""};
    publish(q);
    plant(in.at("build.config"), "root = 02\n");
    next = q;
    next.exe = next.launcher = "";
  }
  std::string at(const std::string& name) const { return out.at("launcher", name); }
  // Verifies with the test key, so it throws on a tree whose last build another key signed.
  Manifest published() const { return decodeManifest(openSignedManifest(slurp(at("manifest.signed")), testPublicKey())); }
  // The plain manifest with one member's value replaced.
  void edit(const std::string& member, const std::string& value) const {
    // Replaces a value as text. For serial, the value starts 10 characters after the match: the
    // six letters plus two quotes, a colon and a space. It runs to the next comma or line end, so
    // a string value includes its quotes, and the member must be present and hold no comma.
    std::string m = slurp(at("manifest.json"));
    size_t at_ = m.find("\"" + member + "\": ");
    size_t from = at_ + member.size() + 4, to = m.find_first_of(",\n", from);
    plant(at("manifest.json"), m.replace(from, to - from, value));
  }
};

TEST(PublishTrust, NeverCarriesOverWhatTheEditedPlainManifestSays) {
  const std::string evil = "MZ evil";
  struct {
    const char* name;
    std::function<void(signedTree&)> tamper;
    std::string message;  // "": the publish goes on, from the signed build
  } cases[] = {
      {"the game swapped, the plain manifest edited to match",
       [&](signedTree& t) {
         // The file and the digests beside it agree after this, so a publish that read the plain
         // manifest would accept the swap. The signed manifest still holds the digest of the real
         // game.
         plant(t.at("Wow-64_Custom.exe"), evil);
         t.edit("exe_md5", "\"" + md5sum(evil) + "\"");
         t.edit("exe_sha256", "\"" + sha256sum(evil) + "\"");
       },
       "MD5"},
      {"the launcher swapped likewise",
       [&](signedTree& t) {
         plant(t.at("Launcher.exe"), evil);
         t.edit("launcher_md5", "\"" + md5sum(evil) + "\"");
         t.edit("launcher_sha256", "\"" + sha256sum(evil) + "\"");
       },
       "MD5"},
      {"a serial of 0", [](signedTree& t) { t.edit("serial", "0"); }, ""},
      {"a serial one below the last", [](signedTree& t) { t.edit("serial", "9223372036854775806"); }, ""},
      {"the plain manifest gone", [](signedTree& t) { std::filesystem::remove(t.at("manifest.json")); }, ""},
  };
  for (auto& c : cases) {
    signedTree t;
    c.tamper(t);
    std::string got = failureOf([&] { publish(t.next); });
    if (!c.message.empty()) {
      // The case's name decides which file and option the message must mention, so a launcher case
      // needs the word launcher in its name.
      std::string name = std::string(c.name).find("launcher") != std::string::npos ? "Launcher.exe" : "Wow-64_Custom.exe";
      std::string option = name == "Launcher.exe" ? "--launcher" : "--exe";
      EXPECT_EQ(got, t.at(name) + " is not the file the previous manifest names (its " + c.message +
                         " differs); give " + option + " FILE")
          << c.name;
      EXPECT_EQ(t.published().Serial, 1) << c.name;
      continue;
    }
    EXPECT_EQ(got, "") << c.name;
    Manifest m = t.published();
    // Had the plain manifest counted, its serial of 0 would have led to 1 and 9223372036854775806
    // to 9223372036854775807, the last one possible. Getting 2 in each case means the count went
    // on from the signed 1.
    EXPECT_EQ(m.Serial, 2) << c.name;
    EXPECT_EQ(m.ExeMD5, md5sum("MZ game")) << c.name;
    EXPECT_EQ(m.LauncherMD5, md5sum("MZ launcher")) << c.name;
  }
}

TEST(PublishTrust, AddsNoLauncherThatOnlyThePlainManifestNames) {
  tempDir in, out;
  plant(in.at("build.config"), "root = 01\n");
  plant(in.at("game.exe"), "MZ game");
  publishRequest q{out.str(), in.at("build.config"), {}, in.at("game.exe"), "", "", testSecretKey, 0, "", {}, {}, ""};
  publish(q);
  // Someone adds a launcher to the plain manifest and the tree.
  plant(out.at("launcher", "Launcher.exe"), "MZ evil");
  std::string m = slurp(out.at("launcher", "manifest.json"));
  // The added members go in before the closing brace and match the planted file, so the digest
  // check alone would not stop this launcher; it stays out because the signed build names none.
  m.insert(m.rfind('}'), R"(, "launcher": "/launcher/Launcher.exe", "launcher_md5": ")" + md5sum("MZ evil") + "\"");
  plant(out.at("launcher", "manifest.json"), m);
  q.exe = "";
  publish(q);
  Manifest signedBuild = decodeManifest(openSignedManifest(slurp(out.at("launcher", "manifest.signed")), testPublicKey()));
  EXPECT_EQ(signedBuild.Launcher, "");
  EXPECT_EQ(signedBuild.Serial, 2);
}

TEST(PublishTrust, RefusesAnotherKeysTreeAnUnverifiableOneAndTheLastSerial) {
  const std::string ourKey = testPublicKey();
  // Signs the given text with the given key and puts it in place of the tree's signed manifest, so
  // a case can have a valid signature over a build that publish must still refuse.
  auto resign = [](signedTree& t, const std::string& manifest, const std::string& key) {
    plant(t.at("manifest.signed"), signManifest(manifest, key));
  };
  struct {
    const char* name;
    std::function<void(signedTree&)> change;  // to the tree or the request
    std::string message;                      // with PATH for the signed manifest's path
  } cases[] = {
      {"another key signed the tree", [&](signedTree& t) { resign(t, slurp(t.at("manifest.json")), otherSecretKey); },
       "PATH is signed by the key " + otherPublicKey + ", not by this build's key " + ourKey +
           ". To change the realm's signing key, say so with --previous-key " + otherPublicKey +
           " (launchers trust the new key only once the realm's keys document names it)"},
      {"the key change named, but another key",
       [&](signedTree& t) {
         resign(t, slurp(t.at("manifest.json")), otherSecretKey);
         // A third key, neither the one that signed the tree nor the one that signs the new build:
         // naming some previous key is not enough, it has to be the right one.
         t.next.previousKey = publicKeyText(publicKeyOf(fromHex(std::string(64, '7'))));
       },
       "PATH is signed by the key " + otherPublicKey + ", not by " +
           publicKeyText(publicKeyOf(fromHex(std::string(64, '7')))) + " that --previous-key names"},
      {"a manifest byte changed",
       [&](signedTree& t) {
         std::string d = slurp(t.at("manifest.signed"));
         // The digit is the eleventh character of the match, hence the offset 10. The signature
         // stays as it was and so no longer covers the text.
         d[d.rfind("\"serial\": 1") + 10] = '9';
         plant(t.at("manifest.signed"), d);
       },
       "cannot read the previous signed manifest PATH (the server's manifest is not signed by this realm's key); "
       "restore it from the realm's backup: its serial and executables are what the next build continues from"},
      {"the last serial there is",
       [&](signedTree& t) {
         // This manifest is validly signed. It is refused because the next serial would be one
         // above the largest signed 64-bit number.
         std::string m = slurp(t.at("manifest.json"));
         resign(t, m.replace(m.find("\"serial\": 1"), 11, "\"serial\": 9223372036854775807"), testSecretKey);
       },
       "the previous build's serial 9223372036854775807 is the last there is: no later build can be published in "
       "this tree"},
  };
  for (auto& c : cases) {
    signedTree t;
    c.change(t);
    std::string before = slurp(t.at("manifest.signed"));
    std::string message = c.message;
    // The tree's path is not known until the case runs, so the table holds PATH and the first one
    // is filled in here; messages without it stay as they are.
    if (size_t p = message.find("PATH"); p != std::string::npos) message.replace(p, 4, t.at("manifest.signed"));
    EXPECT_EQ(failureOf([&] { publish(t.next); }), message) << c.name;
    EXPECT_EQ(slurp(t.at("manifest.signed")), before) << c.name;
  }

  // Said explicitly, and with the executables given again, a key change goes
  // through and continues the serial of a tree without a keys document.
  signedTree t(otherSecretKey);
  t.next.signingKey = testSecretKey;
  t.next.previousKey = otherPublicKey;
  t.next.exe = t.in.at("game.exe");
  t.next.launcher = t.in.at("launcher.exe");
  EXPECT_EQ(publish(t.next).serial, 2);
  EXPECT_EQ(t.published().ExeMD5, md5sum("MZ game"));
}

TEST(PublishTrust, RefreshResignsTheBuildWithTheNextSerialWithoutReadingABlob) {
  signedTree t;
  Manifest first = t.published();
  // Nothing of the build's inputs or published files is read.
  std::filesystem::remove_all(t.out.at("tpr"));
  std::filesystem::remove(t.at("Wow-64_Custom.exe"));
  publishRequest q{t.out.str(), "", {}, "", "", "", testSecretKey, 3, "", {}, {}, ""};
  EXPECT_EQ(refreshPublished(q).serial, 2);
  Manifest m = t.published();
  EXPECT_EQ(m.Serial, 2);
  EXPECT_NEAR(double(m.Expires), double(unixNow() + 3 * 86400), 60.0);
  EXPECT_EQ(std::tie(m.Build, m.BuildSHA256, m.ExeMD5, m.LauncherSHA256),
            std::tie(first.Build, first.BuildSHA256, first.ExeMD5, first.LauncherSHA256));
  // The plain copy has to be rewritten along with the signed one, or the two would name different
  // serials.
  EXPECT_EQ(slurp(t.at("manifest.json")), openSignedManifest(slurp(t.at("manifest.signed")), testPublicKey()));
  // 0 (--no-expiry): the expiry goes.
  q.expiresDays = 0;
  refreshPublished(q);
  EXPECT_EQ(t.published().Expires, 0);
  EXPECT_EQ(t.published().Serial, 3);
  // The keys document is the root's to renew: a refresh says when it ends
  // before the manifest does.
  q.expiresDays = 3;
  // The keys document ends in 30 days and the manifest in 3, so there is nothing to warn of; with
  // 1 day, below, the keys end first. No release key is listed here, and the root key itself signs
  // the refresh.
  publishKeys({t.out.str(), testSecretKey, "", {}, 30});
  EXPECT_EQ(refreshPublished(q).warnings, std::vector<std::string>{});
  publishKeys({t.out.str(), testSecretKey, "", {}, 1});
  int64_t ends = openKeysDocument(slurp(t.at("keys.signed")), testPublicKey()).expires;
  EXPECT_EQ(refreshPublished(q).warnings,
            std::vector<std::string>{"the keys document " + t.at("keys.signed") + " expires on " + utcText(ends) +
                                     ", before this manifest: launchers refuse the realm from then on unless the "
                                     "root key signs a new one (keys --expires DAYS)"});

  // Another key's tree and an unsigned tree are refused.
  q.signingKey = otherSecretKey;
  // (The tree's keys document names neither: that refusal comes first.)
  EXPECT_NE(failureOf([&] { refreshPublished(q); }).find("does not name the key " + otherPublicKey), std::string::npos);
  tempDir empty;
  q.out = empty.str();
  EXPECT_EQ(failureOf([&] { refreshPublished(q); }),
            empty.str() + " holds no signed manifest to refresh: publish a build with --sign first");
}

// A realm whose release key leaked: its keys document (under the test key as
// root) named `other`, whose holder then published a game of their own into
// the tree. The realm names the third key now, alone or still beside the
// leaked one, and publishes with it.
struct leakedTree : signedTree {
  // Runs the takeover in order. The base publishes serial 1 under the leaked key, the first keys
  // document names that key, and the leaked key then signs serial 2 with another game. The second
  // keys document brings in the third key, and next is set to sign with it and to name the leaked
  // one as the key being replaced.
  explicit leakedTree(bool leakedStillListed) : signedTree(otherSecretKey) {
    publishKeys({out.str(), testSecretKey, "", {otherPublicKey}, 0});
    plant(in.at("evil.exe"), "MZ evil");
    publishRequest evil = next;
    evil.exe = in.at("evil.exe");
    publish(evil);
    std::vector<std::string> names = {thirdPublicKey};
    if (leakedStillListed) names.push_back(otherPublicKey);
    publishKeys({out.str(), testSecretKey, "", names, 0});
    next.signingKey = thirdSecretKey;
    next.previousKey = otherPublicKey;
  }
  // Hides the base's published(), which checks with the test key. It is not virtual, so a call
  // through a signedTree reference would still use the base's version.
  Manifest published() const {
    return decodeManifest(openSignedManifest(slurp(at("manifest.signed")), thirdPublicKey));
  }
};

TEST(PublishTrust, CarriesNothingOverThatTheReplacedKeySigned) {
  const std::string refreshFirst = "a refresh signs the tree's build again as it stands, and the build signed by " +
                                   otherPublicKey + " is not carried over to a new key: publish it in full first " +
                                   "(publish --sign KEYFILE --previous-key " + otherPublicKey +
                                   " with --build-config, --blob, --exe and --launcher)";
  const std::string giveAgain = "the tree's last build is signed by " + otherPublicKey +
                                ", the key being replaced, which may have leaked: nothing it signed is carried over, "
                                "so give ";
  struct {
    const char* name;
    bool refresh;
    bool exe, launcher;  // given again
    std::string message;
  } cases[] = {
      {"a refresh", true, false, false, refreshFirst},
      {"a publish of neither executable", false, false, false, giveAgain + "--exe FILE and --launcher FILE again"},
      {"a publish of the game alone", false, true, false, giveAgain + "--launcher FILE again"},
      {"a publish of the launcher alone", false, false, true, giveAgain + "--exe FILE again"},
  };
  for (auto& c : cases) {
    leakedTree t(false);
    publishRequest q = t.next;
    if (c.exe) q.exe = t.in.at("game.exe");
    if (c.launcher) q.launcher = t.in.at("launcher.exe");
    const std::string before = slurp(t.at("manifest.signed"));
    EXPECT_EQ(failureOf([&] { c.refresh ? refreshPublished(q) : publish(q); }), c.message) << c.name;
    EXPECT_EQ(slurp(t.at("manifest.signed")), before) << c.name;
  }

  // Given again, the realm's own files are what the new key signs. The serial
  // continues from the replaced key's build while the keys document still
  // lists that key (launchers then still hold players to it), else it comes
  // after every build the history holds, whatever the replaced key signed.
  for (bool listed : {false, true}) {
    leakedTree t(listed);
    t.next.exe = t.in.at("game.exe");
    t.next.launcher = t.in.at("launcher.exe");
    publish(t.next);
    Manifest m = t.published();
    EXPECT_EQ(m.ExeMD5, md5sum("MZ game")) << listed;
    EXPECT_EQ(slurp(t.at("Wow-64_Custom.exe")), "MZ game") << listed;
    // Both ways of counting arrive at 3 here, as the replaced key's build is serial 2 and also the
    // newest in the history.
    EXPECT_EQ(m.Serial, 3) << listed;
    // The history keeps each build under its own name, the newest last.
    EXPECT_EQ(slurp(t.out.at("launcher", "history", "3.signed")), slurp(t.at("manifest.signed"))) << listed;
    // The replaced key's build stays in the history as it was signed, and so opens with that key
    // and not with the new one.
    EXPECT_EQ(decodeManifest(openSignedManifest(slurp(t.out.at("launcher", "history", "2.signed")), otherPublicKey))
                  .ExeMD5,
              md5sum("MZ evil"))
        << listed;
  }
}

TEST(PublishTrust, SignsOnlyWithAKeyTheTreesKeysDocumentNames) {
  // Stands for the path of the keys document, which each run of a case fills in; each message must
  // contain it, as the replacement below does not check.
  const std::string path = "PATH";
  // Builds and signs a keys document directly instead of going through publishKeys, which counts
  // days from now and so could not give the fixed past end that a case below needs.
  auto keysWith = [](int64_t otherExpires) {
    keysDocument d;
    d.version = 2;
    d.roots = {testPublicKey()};
    d.releases = {{otherPublicKey, otherExpires}};
    return signKeysDocument(d, testSecretKey);
  };
  std::string damaged = keysWith(0);
  // The word version and its space take 8 characters, so this changes the version digit after
  // signing and the signature no longer holds.
  damaged[damaged.find("version 2") + 8] = '3';
  // The second case's end of 1000 seconds after the epoch is 16 minutes and 40 seconds past
  // midnight, printed without the seconds as 00:16.
  struct {
    const char* name;
    std::string keys;  // the tree's keys document
    std::string signer;
    std::string message;  // PATH: the keys document's path
  } cases[] = {
      {"a key it does not name", keysWith(0), thirdSecretKey,
       "PATH does not name the key " + thirdPublicKey + ": every launcher would refuse what it signs. Name it first "
       "with keys --release " + thirdPublicKey + ", or sign with a key that document names"},
      {"a release key past its end", keysWith(1000), otherSecretKey,
       "PATH lets the key " + otherPublicKey + " sign only until 1970-01-01 00:16 UTC: every launcher would refuse "
       "what it signs. Name it again with keys --release, or sign with a key that document names"},
      {"a damaged keys document", damaged, otherSecretKey,
       "cannot read the keys document PATH (the server's keys document is not signed by the realm's root key " +
           testPublicKey() + "); restore it from the realm's backup: launchers read it to learn which keys sign"},
  };
  for (bool refresh : {false, true}) {
    for (auto& c : cases) {
      signedTree t(otherSecretKey);
      const std::string keysPath = t.at("keys.signed");
      plant(keysPath, c.keys);
      publishRequest q = t.next;
      q.signingKey = c.signer;
      // A publish with a new key gets everything a key change needs, so the keys document is the
      // one thing left to refuse it. A refresh gets none of this and must still give the same
      // message, which shows that the keys document is checked before the previous build's signer.
      if (c.signer != otherSecretKey && !refresh) {  // a key change that would otherwise go through
        q.previousKey = otherPublicKey;
        q.exe = t.in.at("game.exe");
        q.launcher = t.in.at("launcher.exe");
      }
      std::string message = c.message;
      message.replace(message.find(path), path.size(), keysPath);
      const std::string before = slurp(t.at("manifest.signed"));
      EXPECT_EQ(failureOf([&] { refresh ? refreshPublished(q) : publish(q); }), message) << c.name << refresh;
      EXPECT_EQ(slurp(t.at("manifest.signed")), before) << c.name << refresh;
    }
    // The release key it names signs.
    signedTree t(otherSecretKey);
    plant(t.at("keys.signed"), keysWith(0));
    publishRequest q = t.next;
    q.signingKey = otherSecretKey;
    // The same kind of tree goes through once the document names the signing key with no end, so
    // the refusals above come from the document.
    EXPECT_EQ((refresh ? refreshPublished(q) : publish(q)).serial, 2) << refresh;
  }
}

TEST(KeysPublish, SaysWhenItDropsTheKeyTheTreesBuildIsSignedBy) {
  signedTree t(otherSecretKey);
  // What counts is whether the key that signed the tree's build is in the list, wherever it
  // stands; the third call leaves it out. That gives a warning and not a refusal, since a leaked
  // key has to be droppable while its build is still the last one.
  EXPECT_EQ(publishKeys({t.out.str(), testSecretKey, "", {otherPublicKey}, 0}).warning, "");
  EXPECT_EQ(publishKeys({t.out.str(), testSecretKey, "", {thirdPublicKey, otherPublicKey}, 0}).warning, "");
  EXPECT_EQ(publishKeys({t.out.str(), testSecretKey, "", {thirdPublicKey}, 0}).warning,
            t.at("manifest.signed") + " is signed by " + otherPublicKey +
                ", which this keys document does not name: every player's check fails until a build is published "
                "with a key it names (publish --sign KEYFILE --previous-key " + otherPublicKey +
                ", giving every file again)");
}

TEST(KeysPublish, ContinuesTheChainOnlyUnderItsLastRoot) {
  tempDir out;
  const std::string r0 = testSecretKey, r1 = otherSecretKey;
  const std::string path = out.at("launcher", "keys.signed");
  keysResult first = publishKeys({out.str(), r0, "", {otherPublicKey}, 30});
  EXPECT_EQ(first.version, 1);
  keysTrust signedFirst = openKeysDocument(slurp(path), testPublicKey());
  EXPECT_EQ(signedFirst.releases.at(0).key, otherPublicKey);
  // --expires ends the release keys and the document itself at once.
  EXPECT_NEAR(double(signedFirst.expires), double(unixNow() + 30 * 86400), 60.0);
  EXPECT_EQ(signedFirst.releases.at(0).expires, signedFirst.expires);

  keysResult handedOver = publishKeys({out.str(), r0, r1, {}, 0});
  EXPECT_EQ(handedOver.version, 2);
  // Starts from the first root's public key although the second root is in charge now: the
  // document lets a reader who knows just the first root find its way to the new one.
  EXPECT_EQ(openKeysDocument(slurp(path), testPublicKey()).root, otherPublicKey);
  EXPECT_EQ(openKeysDocument(slurp(path), testPublicKey()).expires, 0);

  std::string signedDoc = slurp(path);
  std::string damaged = signedDoc;
  damaged[damaged.find("version 2") + 8] = '3';
  // Each case brings the document it starts from. Three start from the intact version 2 and fail
  // on the request; the last sends a good request at a damaged document.
  struct {
    const char* name;
    keysRequest request;
    std::string file, message;
  } cases[] = {
      {"the old root", {out.str(), r0, "", {}, 0}, signedDoc,
       path + " is signed by the root key " + otherPublicKey + ", not by " + testPublicKey() +
           "; give the root key that signed it with --root"},
      {"a root handed back", {out.str(), r1, r0, {}, 0}, signedDoc,
       "the new root key " + testPublicKey() + " was a root of this realm already; make a new one"},
      {"no key", {out.str(), r1, "", {"ed25519:00"}, 0}, signedDoc,
       "the release key ed25519:00 is no public key (keygen prints one: ed25519: and 64 hex digits)"},
      {"a damaged document", {out.str(), r1, "", {}, 0}, damaged,
       "cannot read the previous keys document " + path + " (the server's keys document is not signed by the " +
           "realm's root key " + otherPublicKey + "); restore it from the realm's backup"},
  };
  for (auto& c : cases) {
    // Put in place before each case, and compared afterwards to show that a refused request leaves
    // the document, and so the chain of roots, as it was.
    plant(path, c.file);
    EXPECT_EQ(failureOf([&] { publishKeys(c.request); }), c.message) << c.name;
    EXPECT_EQ(slurp(path), c.file) << c.name;
  }
}

}  // namespace
}  // namespace yd
