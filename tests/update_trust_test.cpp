// What a client folder trusts: strong digests beside the MD5s, the key its
// record names even for a tool without one, and a record that can be
// damaged without harm.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "client_setup.h"
#include "core/base/build_settings.h"
#include "core/base/ed25519.h"
#include "core/base/failure.h"
#include "core/base/sha256.h"
#include "core/base/status.h"
#include "core/base/utc_text.h"
#include "core/server/keys_document.h"
#include "core/server/patch_server.h"
#include "core/server/signed_manifest.h"
#include "core/storage/blte.h"
#include "core/update/manifest_serial.h"
#include "core/update/prepare.h"
#include "failure_of.h"

namespace yd {
using namespace yd::testing;
using namespace std::chrono_literals;

namespace {

// Passed to makeClient as the folder's starting build. It is shaped like an MD5 but is none of the
// builds the tests publish, so an update has something to change.
const std::string oldBuild = "0123456789abcdef0123456789abcdef";

// The published pair of 128-byte blocks with one MD5
// (79054025255fb1a26e4bc422aef54eb4); anything appended to both keeps it so.
const std::string collisionA = fromHex(
    "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f8955ad340609f4b30283e488832571415a085125e8f7cdc99f"
    "d91dbdf280373c5bd8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0e99f33420f577ee8ce54b67080a80d1e"
    "c69821bcb6a8839396f9652b6ff72a70");
// Has the length of collisionA but differs from it in six bytes, so SHA-256 tells the two apart
// where MD5 cannot.
const std::string collisionB = fromHex(
    "d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f8955ad340609f4b30283e4888325f1415a085125e8f7cdc99f"
    "d91dbd7280373c5bd8823e3156348f5bae6dacd436c919c6dd53e23487da03fd02396306d248cda0e99f33420f577ee8ce54b67080280d1e"
    "c69821bcb6a8839396f965ab6ff72a70");

// Maps each regular file's path, relative to root and with forward slashes, to its whole contents.
// Comparing two such maps shows changed, added and removed files, but not empty folders.
std::map<std::string, std::string> everyFile(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).generic_string()] = slurp(e.path().string());
  return out;
}

// Points process-wide update settings at the test's own server and puts them back afterwards, so
// that tests running later in the same process do not inherit them. Tests call makeClient
// themselves, because one of them wants a fresh folder per case.
class UpdateTrust : public ::testing::Test {
protected:
  void SetUp() override {
    // Must come before the assignments below; TearDown reads the three values back by position.
    saved_ = {server, portal, manifestKey};
    server = srv.url();
    portal = "logon.test";
    manifestKey = testPublicKey();
    retryPause = 0ms;
    savedSay_ = say;
    // The hook captures this, so TearDown has to put the old one back before the fixture is
    // destroyed.
    say = [this](const std::string& text) { said.push_back(text); };
  }
  void TearDown() override {
    server = saved_[0];
    portal = saved_[1];
    manifestKey = saved_[2];
    retryPause = 2000ms;
    say = savedSay_;
  }
  // Gives the message of the failure, or an empty string when prepare succeeds, so a test can
  // compare the exact reason and not merely that something failed.
  std::string run() { return failureOf([&] { prepare(dir.str(), true, false); }); }

  testServer srv;
  tempDir dir;
  std::vector<std::string> said;

private:
  std::vector<std::string> saved_;
  std::function<void(const std::string&)> savedSay_;
};

}  // namespace

TEST_F(UpdateTrust, AConfigWithTheSameMd5ButAnotherSha256IsNeverStored) {
  // The realm signs config A; the server serves B, whose MD5 is A's.
  const std::string a = collisionA + "root = 01\n", b = collisionB + "root = 01\n";
  // If the MD5s differed, the refusal below could come from the MD5 check and would say nothing
  // about SHA-256.
  ASSERT_EQ(md5sum(a), md5sum(b));
  makeClient(dir, oldBuild);
  std::string B = servePatch(srv, a, {{"c", blteBlob("content")}});
  // Set after servePatch, so that this answer replaces the one for config a at the same address.
  // The first two pairs of hex digits of the MD5 form the folders.
  srv.set("/tpr/wow/config/" + B.substr(0, 2) + "/" + B.substr(2, 2) + "/" + B, reply{200, "", b});
  auto before = everyFile(dir.str());
  EXPECT_EQ(run(), "build config download is corrupt");
  auto after = everyFile(dir.str());
  // Looks only at files that were there before; a file that has vanished reads as empty through
  // operator[] and so differs from its old bytes. New files are not compared here, which is why
  // the config gets its own check.
  for (auto& [path, bytes] : before) EXPECT_EQ(after[path], bytes) << path;
  EXPECT_FALSE(exists(dir.at("Data", "config", B.substr(0, 2), B.substr(2, 2), B)));
  // Served A, the same manifest goes through.
  srv.set("/tpr/wow/config/" + B.substr(0, 2) + "/" + B.substr(2, 2) + "/" + B, reply{200, "", a});
  EXPECT_EQ(run(), "");
  EXPECT_EQ(slurp(dir.at("Data", "config", B.substr(0, 2), B.substr(2, 2), B)), a);
}

TEST_F(UpdateTrust, ABlobMustMatchItsSha256WhenFetchedAndWhenHeld) {
  const std::string blob = encodeBlte(std::string(600000, 'x'));  // several chunks, each with its MD5
  std::string manifest;
  // Publishes the config and the blob through servePatch, then replaces its manifest with a
  // handwritten one. The key, size and config digest stay true and only the blob's SHA-256 comes
  // from the argument, so a refusal can be put down to that digest. The text is kept in manifest
  // so that it can be served again unchanged.
  auto serve = [&](const std::string& sha256) {
    std::string B = servePatch(srv, "cfg", {{"art", blob}});
    manifest = R"({"build":")" + B + R"(","build_sha256":")" + sha256sum("cfg") + R"(","blobs":[{"ekey":")" +
               keyOf(blob) + R"(","size":)" + std::to_string(blob.size()) + R"(,"name":"art","sha256":")" + sha256 +
               R"("}]})";
    serveManifest(srv, manifest);
  };
  makeClient(dir, oldBuild);
  // Every chunk checks out by MD5, but the whole is not what the realm signed.
  serve(sha256sum("not the blob"));
  EXPECT_EQ(run(), "download of art is corrupt");

  // Fetched and stored under the right digest; then a build that names the
  // same blob under another digest does not keep the held copy.
  serve(sha256sum(blob));
  EXPECT_EQ(run(), "");
  std::string path = "/tpr/wow/data/" + keyOf(blob).substr(0, 2) + "/" + keyOf(blob).substr(2, 2) + "/" + keyOf(blob);
  // Earlier runs have already asked for the blob, so later checks count from here and not from
  // zero.
  int fetched = srv.requests(path);
  serveManifest(srv, manifest);  // the same build: kept without a fetch
  EXPECT_EQ(failureOf([&] { prepare(dir.str(), true, false, nullptr, /*repair=*/true); }), "");
  EXPECT_EQ(srv.requests(path), fetched);
  serve(sha256sum("another"));
  EXPECT_EQ(failureOf([&] { prepare(dir.str(), true, false, nullptr, /*repair=*/true); }), "download of art is corrupt");
  // One more request shows that the held copy was turned down and the blob fetched again. The
  // server still sends the same bytes, which cannot match the digest of "another", hence the
  // corrupt download.
  EXPECT_EQ(srv.requests(path), fetched + 1);

  // A signed manifest without the digests is refused; an unsigned one is
  // checked only where it gives them.
  serveManifest(srv, R"({"build":")" + md5sum("cfg") + R"(","blobs":[]})");
  // The manifest lists no blobs, so the absent build_sha256 is enough by itself to have it
  // refused.
  EXPECT_EQ(run(), "bad manifest from the server");
  manifestKey = "";
  // The record left by the signed builds would still bind the folder to their key, as the next
  // test shows, so it has to go before an unsigned manifest can be taken.
  std::filesystem::remove(dir.at(serialFileName));
  EXPECT_EQ(run(), "");
}

TEST_F(UpdateTrust, AFolderThatTookSignedBuildsTakesOnlyThoseEvenFromAToolWithoutAKey) {
  makeClient(dir, oldBuild);
  // The last argument is raw JSON text added to the manifest's members, hence its leading comma.
  servePatch(srv, "cfg", {{"c", blteBlob("content")}}, R"(,"serial":5)");
  ASSERT_EQ(run(), "");
  ASSERT_EQ(acceptedSerial(dir.str(), testPublicKey()), 5);

  manifestKey = "";
  // No config with this MD5 is served, so a run that accepted the manifest would fail later with
  // another message than the one expected.
  const std::string unsigned_ = R"({"build":")" + md5sum("cfg2") + R"(","blobs":[]})";
  const std::string refused = "this client folder takes only builds signed under the key " + testPublicKey() +
                              " (its .launcher-serials records it), and the server's manifest is not: ";
  const std::string tail = ". If the realm changed its key, give the new one with --key";
  struct {
    const char* name;
    reply signedDocument;
    std::string why;
  } cases[] = {
      {"the signature dropped", reply{404}, "cannot download /launcher/manifest.signed: 404 Not Found (is the server up?)"},
      {"signed by another key", reply{200, "", signManifest(unsigned_, otherSecretKey)},
       "the server's manifest is not signed by this realm's key (it names the key " +
           publicKeyText(publicKeyOf(otherSecretKey)) + ")"},
  };
  for (auto& c : cases) {
    // The unsigned manifest can be fetched in both cases, so a tool that fell back to it when the
    // signed one failed would be caught.
    srv.set("/launcher/manifest.json", reply{200, "", unsigned_});
    srv.set(signedManifestPath, c.signedDocument);
    auto before = everyFile(dir.str());
    EXPECT_EQ(run(), refused + c.why + tail) << c.name;
    // Compares the whole maps, so a refused run may neither add a file nor touch the record.
    EXPECT_EQ(everyFile(dir.str()), before) << c.name;
  }
  // Signed under the recorded key, a later build is taken and recorded.
  servePatch(srv, "cfg3", {}, R"(,"serial":6)");
  // The tool still has no key of its own here; the one in the folder's record is enough to accept
  // the build and move the serial from 5 to 6.
  EXPECT_EQ(run(), "");
  EXPECT_EQ(acceptedSerial(dir.str(), testPublicKey()), 6);
}

TEST_F(UpdateTrust, ADamagedRecordIsReportedAndReplacedNeverACrashOrALockOut) {
  const std::string key = testPublicKey();
  // The serial 99 stands before the nesting. A reader that kept what it had parsed so far would
  // refuse serial 5, and one that recursed per level could run out of stack; the expected outcome
  // is that the whole record is dropped.
  const std::string deep = "{\"" + key + "\": 99, \"x\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
  // The damaged records mostly hold a number above 5, so salvaging it would show up as a refusal.
  // The last case is intact and proves that such a number does count when the record is sound.
  struct {
    const char* name;
    std::string record;
    std::string outcome;  // "" or the refusal
  } cases[] = {
      {"200,000 levels deep", deep, ""},
      {"no JSON", "{\"" + key + "\": 9", ""},
      {"a negative serial", "{\"" + key + "\": -1}", ""},
      {"a serial beyond 64 bits", "{\"" + key + "\": 99999999999999999999}", ""},
      {"a serial as text", "{\"" + key + "\": \"99\"}", ""},
      {"an array", "[99]", ""},
      {"sound and above the manifest", "{\"" + key + "\": 99}",
       "the server's manifest is older than one this client already has (serial 5, accepted 99); the server may be "
       "replaying an old build"},
  };
  for (auto& c : cases) {
    // A folder per case, because a successful run rewrites the record that the case planted.
    tempDir d;
    makeClient(d, oldBuild);
    servePatch(srv, "cfg", {}, R"(,"serial":5)");
    plant(d.at(serialFileName), c.record);
    // The messages pile up over the cases; clearing them makes index 1 below belong to this run.
    said.clear();
    EXPECT_EQ(failureOf([&] { prepare(d.str(), true, false); }), c.outcome) << c.name;
    if (!c.outcome.empty()) continue;
    // Guards the access to said[1]. Being an ASSERT, it also ends the remaining cases.
    ASSERT_GE(said.size(), 2u) << c.name;
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // detail inside the parentheses is left open.
    EXPECT_EQ(said[1].rfind("The record of the builds this folder took (.launcher-serials) is damaged (", 0), 0u)
        << c.name << ": " << said[1];
    // A folder without a keys document keeps the form older launchers read.
    EXPECT_EQ(slurp(d.at(serialFileName)), "{\n  \"" + key + "\": 5\n}\n") << c.name;
  }
}

// Once a folder has seen the realm's keys document it needs it at every
// update: it asks for it beside the manifest, not a round trip after it.
TEST_F(UpdateTrust, AFolderThatSawTheKeysDocumentAsksForItBesideTheManifest) {
  makeClient(dir, oldBuild);
  const std::string release = publicKeyText(publicKeyOf(otherSecretKey));
  std::mutex m;
  std::condition_variable cv;
  bool keysAsked = false, seenWhilePending = false;
  // Publishes a config and a manifest for it signed with the release key, not with the key the
  // client was given. The signed text is copied into the waiting handler, which runs after this
  // function has returned.
  auto publish = [&](const std::string& config, int serial, bool waitForKeys) {
    std::string B = md5sum(config);
    srv.set("/tpr/wow/config/" + B.substr(0, 2) + "/" + B.substr(2, 2) + "/" + B, reply{200, "", config});
    std::string signedText = signManifest(R"({"build":")" + B + R"(","build_sha256":")" + sha256sum(config) +
                                              R"(","blobs":[],"serial":)" + std::to_string(serial) + "}",
                                          otherSecretKey);
    if (!waitForKeys) return srv.set(signedManifestPath, reply{200, "", signedText});
    // The manifest's answer waits until the keys document was asked for, or
    // gives up after a while (a client that asks one after the other never does).
    srv.set(signedManifestPath, [&, signedText](int) {
      std::unique_lock lock(m);
      // Waiting releases the mutex, so the keys handler can set the flag meanwhile. The result is
      // the predicate's value: true once the flag is set, false if five seconds pass first.
      seenWhilePending = cv.wait_for(lock, 5s, [&] { return keysAsked; });
      return reply{200, "", signedText};
    });
  };
  srv.set(keysDocumentPath, [&, doc = signKeysDocument({1, {testPublicKey()}, {}, {{release, 0}}}, testSecretKey)](int) {
    {
      std::lock_guard lock(m);
      keysAsked = true;
    }
    cv.notify_all();
    return reply{200, "", doc};
  });

  // The first signed build names a release key: only then is the keys document known to be needed.
  publish("cfg", 5, false);
  ASSERT_EQ(run(), "");
  // The first run has set the flag. Left set, it would end the wait at once and the test would
  // pass whatever order the client used.
  keysAsked = false;
  publish("cfg2", 6, true);
  ASSERT_EQ(run(), "");
  EXPECT_TRUE(seenWhilePending) << "the keys document was asked for only after the manifest had arrived";
  // The serial is recorded under the root key, although the release key signed the manifest.
  EXPECT_EQ(acceptedSerial(dir.str(), testPublicKey()), 6);
}

namespace {

const std::string leakedSecret = otherSecretKey, nextSecret = fromHex(std::string(64, '5'));
std::string pub(const std::string& secret) { return publicKeyText(publicKeyOf(secret)); }

// A realm whose root is the launcher's key and whose manifests its release
// keys sign.
struct realm {
  testServer& srv;
  void keys(int64_t version, std::vector<releaseKey> releases, int64_t expires = 0) {
    srv.set(keysDocumentPath,
            reply{200, "", signKeysDocument({version, {testPublicKey()}, {}, releases, expires}, testSecretKey)});
  }
  void manifest(const std::string& config, int64_t serial, const std::string& secret) {
    std::string B = md5sum(config);
    srv.set("/tpr/wow/config/" + B.substr(0, 2) + "/" + B.substr(2, 2) + "/" + B, reply{200, "", config});
    srv.set(signedManifestPath, reply{200, "", signManifest(R"({"build":")" + B + R"(","build_sha256":")" +
                                                               sha256sum(config) + R"(","blobs":[],"serial":)" +
                                                               std::to_string(serial) + "}",
                                                           secret)});
  }
};

std::string olderThan(int64_t serial, int64_t accepted) {
  return "the server's manifest is older than one this client already has (serial " + std::to_string(serial) +
         ", accepted " + std::to_string(accepted) + "); the server may be replaying an old build";
}

}  // namespace

// The holder of a leaked release key serves the last serial there is; once
// the realm names a new key and publishes under it, the folder takes the
// build: only keys that still sign hold it back.
TEST_F(UpdateTrust, ALeakedKeysSerialsHoldNobodyBackOnceTheKeysDocumentDropsIt) {
  realm r{srv};
  makeClient(dir, oldBuild);
  r.keys(1, {{pub(leakedSecret), 0}});
  r.manifest("cfg", 1, leakedSecret);
  ASSERT_EQ(run(), "");
  r.manifest("cfg", INT64_MAX, leakedSecret);
  ASSERT_EQ(run(), "");

  r.keys(2, {{pub(nextSecret), 0}});
  r.manifest("cfg2", 2, nextSecret);
  EXPECT_EQ(run(), "");
  EXPECT_EQ(acceptedSerial(dir.str(), testPublicKey()), 2);
  // The new key's serials still count.
  r.manifest("cfg", 1, nextSecret);
  EXPECT_EQ(run(), olderThan(1, 2));

  // A record older launchers wrote names no signer: without a keys document
  // its serial is the root's own; under one, it holds until a newer one comes.
  const std::string key = testPublicKey();
  struct {
    const char* name;
    std::string record, outcome;
  } cases[] = {
      {"under the previous keys document",
       "{\"" + key + "\": 9223372036854775807, \"keys\": {\"" + key + "\": {\"version\": 1}}}", ""},
      {"under the same keys document",
       "{\"" + key + "\": 9223372036854775807, \"keys\": {\"" + key + "\": {\"version\": 2}}}",
       olderThan(2, INT64_MAX)},
      {"before any keys document", "{\"" + key + "\": 9}", olderThan(2, 9)},
  };
  r.manifest("cfg2", 2, nextSecret);
  for (auto& c : cases) {
    tempDir d;
    makeClient(d, oldBuild);
    plant(d.at(serialFileName), c.record);
    EXPECT_EQ(failureOf([&] { prepare(d.str(), true, false); }), c.outcome) << c.name;
  }
}

// A keys document, and each release key, is good until its time: a fresh
// folder served an old one, which may name a key since revoked, refuses it
// as it refuses an expired manifest. A folder that saw a newer document never
// takes an older one.
TEST_F(UpdateTrust, AKeysDocumentOrReleaseKeyPastItsTimeOrOlderThanOneSeenIsRefused) {
  realm r{srv};
  const int64_t past = unixNow() - 60, soon = unixNow() + 86400;
  struct {
    const char* name;
    int64_t documentEnds, keyEnds;
    std::string outcome;
  } cases[] = {
      {"the document expired", past, 0,
       "the server's keys document expired on " + utcText(past) +
           " (the realm must sign a new one with its root key)"},
      {"the release key expired", 0, past,
       "the server's manifest is signed by the key " + pub(leakedSecret) + ", whose use ended on " + utcText(past) +
           " (the realm must publish it again)"},
      {"both still good", soon, soon, ""},
  };
  r.manifest("cfg", 1, leakedSecret);
  for (auto& c : cases) {
    tempDir d;
    makeClient(d, oldBuild);
    r.keys(1, {{pub(leakedSecret), c.keyEnds}}, c.documentEnds);
    auto before = everyFile(d.str());
    EXPECT_EQ(failureOf([&] { prepare(d.str(), true, false); }), c.outcome) << c.name;
    if (!c.outcome.empty()) {
      EXPECT_EQ(everyFile(d.str()), before) << c.name;
    }
  }

  makeClient(dir, oldBuild);
  r.keys(3, {{pub(nextSecret), 0}});
  r.manifest("cfg", 1, nextSecret);
  ASSERT_EQ(run(), "");
  r.keys(2, {{pub(leakedSecret), 0}});
  r.manifest("cfg2", 2, leakedSecret);
  auto before = everyFile(dir.str());
  EXPECT_EQ(run(),
            "the server's keys document is older than one this client already has (version 2, seen 3); the server "
            "may be replaying a revoked key");
  EXPECT_EQ(everyFile(dir.str()), before);
}

TEST(KeysDocument, LeadsOnlyFromAKnownRootThroughSignedLinks) {
  const std::string r0 = fromHex(std::string(64, '1')), r1 = fromHex(std::string(64, '2'));
  const std::string k = publicKeyText(publicKeyOf(fromHex(std::string(64, '3'))));
  keysDocument doc{4, {pub(r0), pub(r1)}, {signMessage(r0, rootLink(pub(r0), pub(r1)))}, {{k, 1800000000}}, 1700000000};
  std::string sound = signKeysDocument(doc, r1);
  for (const std::string& anchor : {pub(r0), pub(r1)}) {
    keysTrust t = openKeysDocument(sound, anchor);
    EXPECT_EQ(t.version, 4);
    EXPECT_EQ(t.root, pub(r1));
    ASSERT_EQ(t.releases.size(), 1u);
    EXPECT_EQ(t.releases[0].key, k);
    EXPECT_EQ(t.releases[0].expires, 1800000000);
    EXPECT_EQ(t.expires, 1700000000);
  }
  keysDocument forged = doc;
  forged.links[0] = signMessage(r1, rootLink(pub(r0), pub(r1)));  // the new root vouching for itself
  keysDocument body = doc;
  std::string changed = sound;
  changed[changed.rfind("1800000000")] = '2';
  struct {
    const char* name;
    std::string document, anchor, message;
  } cases[] = {
      {"an unknown root", sound, k, "the server's keys document does not lead from this realm's key " + k +
                                        " (it begins at " + pub(r0) + ")"},
      {"a forged link", signKeysDocument(forged, r1), pub(r0),
       "the server's keys document hands " + pub(r0) + " over to " + pub(r1) + " without that key's signature"},
      {"signed by the old root", signKeysDocument(doc, r0), pub(r0),
       "the server's keys document is not signed by the realm's root key " + pub(r1)},
      {"a byte changed", changed, pub(r0), "the server's keys document is not signed by the realm's root key " + pub(r1)},
      {"a manifest's envelope", signManifest(keysBody(doc), r1), pub(r0), "the server's keys document is not signed"},
  };
  for (auto& c : cases) EXPECT_EQ(failureOf([&] { openKeysDocument(c.document, c.anchor); }), c.message) << c.name;

  const std::string head = "yarrowdune keys 1\nversion 1\nroot " + pub(r0) + "\n";
  for (const std::string& bad : {"yarrowdune keys 1\nversion 01\nroot " + pub(r0) + "\n", head + "release " + k + " 0\n",
                                 head + "release " + k + " -5\n", head + "release " + k + "\nroot " + pub(r1) + "\n",
                                 head + "release ED25519:" + k.substr(8) + "\n", head + "release " + k,
                                 head + "extra\n", std::string("yarrowdune keys 1\nversion 1\n"),
                                 "yarrowdune keys 1\nversion 1\nexpires 0\nroot " + pub(r0) + "\n",
                                 "yarrowdune keys 1\nversion 1\nexpires 5\nexpires 6\nroot " + pub(r0) + "\n",
                                 head + "expires 5\n", head + "root " + pub(r1) + " " + std::string(128, 'A') + "\n"}) {
    std::string d = "yarrowdune signed keys 1\nkey " + pub(r0) + "\nsignature " +
                    toHex(signMessage(r0, bad)) + "\n\n" + bad;
    EXPECT_EQ(failureOf([&] { readKeysDocument(d); }), "the server's keys document is malformed") << bad;
  }
}

}  // namespace yd
