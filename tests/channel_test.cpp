// Test channels: publish keeps a channel's manifests, serial, history and
// executables apart from the realm's and shares the blobs; prune keeps what
// a channel's builds use; a folder counts a channel's serials apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/server/channel.h"
#include "core/server/manifest.h"
#include "core/server/signed_manifest.h"
#include "core/tools/prune.h"
#include "core/tools/publish.h"
#include "core/tools/publish_again.h"
#include "core/tools/refresh.h"
#include "core/tools/served_document.h"
#include "core/update/manifest_serial.h"
#include "failure_of.h"
#include "signing_keys.h"
#include "temp_dir.h"

namespace yd {
namespace {

using testing::failureOf;
using testing::plant;
using testing::slurp;
using testing::tempDir;
namespace fs = std::filesystem;

// Keys are paths relative to root with forward slashes on every platform, so lookups such as
// "channels/beta/manifest.signed" work on Windows too. Values are whole file contents, which lets
// two snapshots be compared byte for byte.
std::map<std::string, std::string> filesUnder(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = slurp(e.path().string());
  return out;
}

// The first two pairs of the key's characters name the folders: a key starting "abcd" lies in
// tpr/wow/data/ab/cd/ under its full name.
std::string keyed(const std::string& key) {
  return "tpr/wow/data/" + key.substr(0, 2) + "/" + key.substr(2, 2) + "/" + key;
}

// One published tree with the inputs to fill it. A request holds paths, not bytes, and build()
// overwrites the same three input files each time, so publish a request before asking for the next
// one.
struct realm {
  tempDir in, out;
  publishRequest build(int n, const std::string& channel) {
    plant(in.at("build.config"), "root = build " + std::to_string(n) + "\n");
    // Length and letter both depend on n, so each build has a different blob and key: n = 11 gives
    // 9011 bytes of 'l'.
    plant(in.at("own.bin"), std::string(size_t(9000 + n), char('a' + n)));
    plant(in.at("game.exe"), "MZ game " + std::to_string(n));
    publishRequest q;
    q.out = out.str();
    q.buildConfig = in.at("build.config");
    q.blobs = {{in.at("own.bin"), "Own"}};
    q.exe = in.at("game.exe");
    q.signingKey = testing::testSecretKey;
    q.channel = channel;
    return q;
  }
  // Reads through the signature with the public half of the key build() signs with; folder is
  // relative to the published tree.
  Manifest manifest(const std::string& folder) const {
    return decodeManifest(
        openSignedManifest(slurp(out.str() + "/" + folder + "/manifest.signed"), testing::testPublicKey()));
  }
};

TEST(PublishChannel, KeepsItsManifestSerialHistoryAndExecutablesApartAndSharesTheBlobs) {
  realm r;
  publish(r.build(1, ""));
  publish(r.build(2, ""));
  // Taken with the realm at serial 2, so a channel that continued the realm's count would start at
  // 3, not 1.
  const auto realmBefore = filesUnder(r.out.at("launcher"));
  publishResult first = publish(r.build(11, "beta"));
  EXPECT_EQ(first.serial, 1) << "a channel counts its own serials";
  publishRequest again = r.build(12, "beta");
  again.exe = "";  // carried over from the channel's own previous build
  publishResult second = publish(again);
  EXPECT_EQ(second.serial, 2);

  auto after = filesUnder(r.out.at("launcher"));
  // Only the names from the snapshot are compared, since the channel's new files lie under the
  // same folder. A removed file reads as empty from the map and so fails as well.
  for (auto& [name, bytes] : realmBefore) EXPECT_EQ(after[name], bytes) << "the realm's " << name;
  const std::string beta = "launcher/channels/beta";
  Manifest m = r.manifest(beta);
  EXPECT_EQ(m.Serial, 2);
  EXPECT_EQ(m.Exe, "/" + beta + "/Wow-64_Custom.exe");
  // build(12) did write "MZ game 12" to the input, but the request names no executable, so the
  // bytes of build 11 must still be there.
  EXPECT_EQ(slurp(r.out.str() + "/" + beta + "/Wow-64_Custom.exe"), "MZ game 11");
  EXPECT_EQ(m.Blobs.at(0).Base, first.blobs.at(0).ekey) << "the base is the channel's previous build's blob";
  EXPECT_EQ(slurp(r.out.str() + "/" + beta + "/history/2.signed"), slurp(r.out.str() + "/" + beta + "/manifest.signed"));
  EXPECT_TRUE(fs::is_regular_file(r.out.str() + "/" + keyed(m.Blobs.at(0).EKey))) << "blobs are the realm's";
  EXPECT_EQ(r.manifest("launcher").Serial, 2);

  // A refresh and a re-release act on the channel alone.
  publishRequest q;
  q.out = r.out.str();
  q.signingKey = testing::testSecretKey;
  q.channel = "beta";
  EXPECT_EQ(refreshPublished(q).serial, 3);
  // Releasing serial 1 again takes the new serial 4 while the build goes back to the first one; a
  // client that had accepted 3 would refuse a manifest numbered 1.
  EXPECT_EQ(publishAgain(q, 1).serial, 4);
  EXPECT_EQ(r.manifest(beta).Build, first.build);
  after = filesUnder(r.out.at("launcher"));
  for (auto& [name, bytes] : realmBefore) EXPECT_EQ(after[name], bytes) << "the realm's " << name;
  // The gzip copies a server sends in their place follow each of its writers.
  for (const char* name : {"/manifest.signed", "/manifest.json"})
    EXPECT_EQ(after["channels/beta" + std::string(name) + ".gz"], gzipText(after["channels/beta" + std::string(name)]))
        << name;
}

TEST(PublishChannel, RefusesANameThatIsNoChannelAndAnUnsignedChannelOfASignedRealm) {
  realm r;
  // The signed realm manifest must exist first: it is what makes the unsigned channel publish
  // below fail.
  publish(r.build(1, ""));
  for (const std::string& name : std::vector<std::string>{"Beta", "../launcher", "a/b", ".", std::string(33, 'x'), "beta test"}) {
    publishRequest q = r.build(2, name);
    EXPECT_EQ(failureOf([&] { publish(q); }), "the channel name \"" + name +
                                                  "\" must be 1 to 32 lower-case letters, digits, '-' or '_'")
        << name;
  }
  EXPECT_EQ(channelProblem(std::string(32, 'x')), "");
  EXPECT_EQ(channelProblem("beta-2_x"), "");
  publishRequest q = r.build(2, "beta");
  q.signingKey = "";
  EXPECT_NE(failureOf([&] { publish(q); }).find("holds a signed manifest: publish with --sign KEYFILE"),
            std::string::npos);
  // Checked after all the refused publishes: none of them may leave even an empty channels folder
  // behind.
  EXPECT_FALSE(fs::exists(r.out.at("launcher", "channels")));
}

TEST(PruneChannel, KeepsTheBlobsOfEachChannelsLastBuilds) {
  realm r;
  publishResult beta1 = publish(r.build(11, "beta"));
  publishResult beta2 = publish(r.build(12, "beta"));
  // The realm's three builds come after the channel's, so keeping one build counted across the
  // whole tree would drop both of the channel's.
  for (int n = 1; n <= 3; ++n) publish(r.build(n, ""));
  pruneTree(r.out.str(), 1, false);
  auto after = filesUnder(r.out.str());
  EXPECT_EQ(after.count(keyed(beta2.blobs.at(0).ekey)), 1u) << "the channel's current build";
  // This blob goes even though it belongs to the build just before the one kept.
  EXPECT_EQ(after.count(keyed(beta1.blobs.at(0).ekey)), 0u) << "beyond the builds to keep";
  EXPECT_EQ(after.count("launcher/channels/beta/history/2.signed"), 1u);
  EXPECT_EQ(after.count("launcher/channels/beta/history/1.signed"), 0u);
}

TEST(ChannelSerials, AChannelCountsItsOwnSerialsAndNeverRaisesTheRealms) {
  tempDir folder;
  const std::string key = testing::testPublicKey();
  const signingKeys now{0, {key}};
  auto accept = [&](int64_t serial, const std::string& channel) {
    trustRecord t;
    t.serial = serial;
    rememberTrust(folder.str(), key, t, key, now, channel);
  };
  accept(2, "");
  accept(9, "beta");
  serialRecord record = readSerialRecord(folder.str());
  ASSERT_EQ(record.damage, "");
  EXPECT_EQ(serialFloor(record, key, now), 2) << "leaving the channel takes the realm's build again";
  EXPECT_EQ(serialFloor(record, key, now, "beta"), 9);
  // A channel with nothing accepted yet has floor 0, whatever the realm or another channel has
  // reached.
  EXPECT_EQ(serialFloor(record, key, now, "gamma"), 0);
  EXPECT_EQ(failureOf([&] { checkSerial(record, key, now, 8, "beta"); }),
            "the server's manifest is older than one this client already has (serial 8, accepted 9); the server "
            "may be replaying an old build");
  // Serial 3 passes for the realm, whose floor is 2, though it is far below beta's 9.
  EXPECT_NO_THROW(checkSerial(record, key, now, 3, ""));
  // Launchers before channels read the realm's serial alone.
  EXPECT_EQ(acceptedSerial(folder.str(), key), 2);
  // A key the keys document dropped holds no channel back either.
  EXPECT_EQ(serialFloor(record, key, signingKeys{3, {"ed25519:" + std::string(64, '1')}}, "beta"), 0);
  accept(3, "");
  EXPECT_EQ(serialFloor(readSerialRecord(folder.str()), key, now, "beta"), 9) << "kept across the realm's builds";

  // A channel name that breaks the naming rule marks the record as damaged; the reader reports
  // this in the damage field.
  plant(folder.at(serialFileName), "{\"channels\": {\"Bad Name\": {}}}");
  EXPECT_NE(readSerialRecord(folder.str()).damage, "");
}

}  // namespace
}  // namespace yd
