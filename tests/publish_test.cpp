/*
 * Publishes small builds into temporary folders and compares the resulting tree with what the
 * inputs should give. Each test takes a request from the inputs fixture, which first writes its
 * members to disk, and hands it to publish with an output folder of its own. Later publishes into
 * the same folder then show what carries on from one build to the next: the serial, old blobs, the
 * executables and the realm's own documents. Refusals are checked by their message or type and by
 * the tree or manifest they must leave alone.
 */
#include "core/tools/publish.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "core/base/bytes.h"
#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/base/md5.h"
#include "core/base/sha256.h"
#include "core/server/manifest.h"
#include "core/server/signed_manifest.h"
#include "core/storage/archive_entry.h"
#include "core/storage/blte.h"
#include "core/tools/served_document.h"
#include "failure_of.h"
#include "signing_keys.h"
#include "temp_dir.h"

namespace yd {
namespace {

// The bytes a gzip stream holds, or "" when it is none.
std::string gunzip(const std::string& packed) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so a bare zlib
  // stream is refused.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "";
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = uInt(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  // One call has to finish the stream: the buffer is 1 MiB, and content that unpacks to more does
  // not reach Z_STREAM_END and comes back as an empty string. A truncated stream or a wrong
  // checksum ends the same way.
  int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "";
}

}  // namespace

namespace {

using testing::failureOf;
using testing::plant;
using testing::slurp;
using testing::tempDir;

// The fixed seed gives the same bytes on every run, so a blob the test encodes itself can be
// compared with the one publish writes. Such bytes do not deflate to fewer, which is what keeps
// the art stored plain.
std::string noise(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng() & 0xff);
  return s;
}

std::string raw(std::string_view hex) { return fromHex(hex); }

// Every file of a tree, by '/'-separated relative path.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).generic_string()] = slurp(e.path().string());
  }
  return out;
}

// Holds the config and blob contents of a build in memory. A test changes a member and calls
// request() to get the next build; a change made straight to a file must come after request(),
// which writes the files again.
struct inputs {
  tempDir dir;
  std::string config = "# Build Configuration\n\nroot = 00112233445566778899aabbccddeeff\n";
  std::string notes = std::string(3000, 'a');                          // shrinks: one 'Z' chunk
  std::string art = noise(blteChunkSize + 10);                         // does not: 'N' chunks
  std::string ready = std::string("BLTE\0\0\0\0", 8) + "Nready-made";  // published as it is
  publishRequest request(const std::string& out) {
    plant(dir.at("build.config"), config);
    plant(dir.at("notes.txt"), notes);
    plant(dir.at("art.bin"), art);
    plant(dir.at("ready.blte"), ready);
    plant(dir.at("game.exe"), "MZ game");
    plant(dir.at("launcher.exe"), "MZ launcher");
    // By name: a field added to the request keeps its default here.
    publishRequest q;
    q.out = out;
    q.buildConfig = dir.at("build.config");
    // A blob given without a name is listed under its file name, so the first becomes notes.txt
    // while the second stays Artwork.
    q.blobs = {{dir.at("notes.txt"), ""}, {dir.at("art.bin"), "Artwork"}, {dir.at("ready.blte"), ""}};
    q.exe = dir.at("game.exe");
    q.launcher = dir.at("launcher.exe");
    q.message = "Welcome to patch 2";
    // Zero means no expiry. With a date in it, the manifest would differ between two runs and
    // could not be spelled out in a test.
    q.expiresDays = 0;
    return q;
  }
};

std::string keyedPath(const std::string& root, const std::string& folder, const std::string& key) {
  return root + "/" + folder + "/" + key.substr(0, 2) + "/" + key.substr(2, 2) + "/" + key;
}

TEST(Publish, WritesTheTreeTheLauncherRequests) {
  inputs in;
  tempDir out;
  publishResult r = publish(in.request(out.str()));

  // The plain-stored blob is predictable byte for byte: 'N' chunks cut where
  // the content says, each at most 64 KiB.
  std::string artBlob = encodeBlte(in.art, true);
  // The big-endian number at offset 4 is the header size, 12 bytes plus 24 for each chunk. At
  // least 132 means five chunks or more, so the test does cover a blob cut into several.
  ASSERT_GE(loadBE32(artBlob, 4), 12u + 24 * 5);
  std::string artKey = toHex(blteKey(artBlob));
  std::string readyKey = md5sum(in.ready);  // header size 0: the key covers every byte
  std::string notesBlob = slurp(keyedPath(out.str(), "tpr/wow/data", r.blobs.at(0).ekey));
  std::string build = md5sum(in.config);

  EXPECT_EQ(slurp(keyedPath(out.str(), "tpr/wow/config", build)), in.config);
  EXPECT_EQ(slurp(keyedPath(out.str(), "tpr/wow/data", artKey)), artBlob);
  EXPECT_EQ(slurp(keyedPath(out.str(), "tpr/wow/data", readyKey)), in.ready);
  // The header size is also the offset of the first chunk, whose first byte tells how it is
  // stored.
  EXPECT_EQ(notesBlob[loadBE32(notesBlob, 4)], 'Z');
  EXPECT_EQ(toHex(blteKey(notesBlob)), r.blobs.at(0).ekey);
  EXPECT_EQ(slurp(out.at("launcher", "Wow-64_Custom.exe")), "MZ game");
  EXPECT_EQ(slurp(out.at("launcher", "Launcher.exe")), "MZ launcher");

  // Written out in full so that member order, spacing and left-out members all count. The blobs
  // keep the order of the request, their sizes and SHA-256 digests are those of the encoded blob
  // rather than of the input, and no expiry appears because the request asked for none.
  const std::string manifest =
      "{\n"
      "  \"build\": \"" +
      build +
      "\",\n"
      "  \"build_sha256\": \"" +
      sha256sum(in.config) +
      "\",\n"
      "  \"serial\": 1,\n"
      "  \"blobs\": [\n"
      "    {\n"
      "      \"ekey\": \"" +
      r.blobs.at(0).ekey +
      "\",\n"
      "      \"size\": " +
      std::to_string(notesBlob.size()) +
      ",\n"
      "      \"name\": \"notes.txt\",\n"
      "      \"sha256\": \"" +
      sha256sum(notesBlob) +
      "\"\n"
      "    },\n"
      "    {\n"
      "      \"ekey\": \"" +
      artKey +
      "\",\n"
      "      \"size\": " +
      std::to_string(artBlob.size()) +
      ",\n"
      "      \"name\": \"Artwork\",\n"
      "      \"sha256\": \"" +
      sha256sum(artBlob) +
      "\"\n"
      "    },\n"
      "    {\n"
      "      \"ekey\": \"" +
      readyKey +
      "\",\n"
      "      \"size\": " +
      std::to_string(in.ready.size()) +
      ",\n"
      "      \"name\": \"ready.blte\",\n"
      "      \"sha256\": \"" +
      sha256sum(in.ready) +
      "\"\n"
      "    }\n"
      "  ],\n"
      "  \"exe\": \"/launcher/Wow-64_Custom.exe\",\n"
      "  \"exe_md5\": \"" +
      md5sum("MZ game") +
      "\",\n"
      "  \"exe_size\": 7,\n"
      "  \"exe_sha256\": \"" +
      sha256sum("MZ game") +
      "\",\n"
      "  \"launcher\": \"/launcher/Launcher.exe\",\n"
      "  \"launcher_md5\": \"" +
      md5sum("MZ launcher") +
      "\",\n"
      "  \"launcher_size\": 11,\n"
      "  \"launcher_sha256\": \"" +
      sha256sum("MZ launcher") +
      "\",\n"
      "  \"message\": \"Welcome to patch 2\"\n"
      "}\n";
  EXPECT_EQ(slurp(out.at("launcher", "manifest.json")), manifest);
  EXPECT_EQ(r.manifest, manifest);

  // Samples where the realm has none yet.
  EXPECT_NE(slurp(out.at("launcher", "news.json")).find("\"body\": ["), std::string::npos);
  EXPECT_EQ(slurp(out.at("launcher", "status.json")),
            "{\n  \"online\": true,\n  \"text\": \"Realm online\",\n  \"players\": 0\n}\n");
  // The gzip copy nginx's gzip_static serves holds the same bytes.
  EXPECT_EQ(gunzip(slurp(out.at("launcher", "manifest.json.gz"))), manifest);
  // The 11 are one config, three blobs, two executables, the manifest with its gzip copy, news,
  // status and the manifest's copy in the history.
  EXPECT_EQ(tree(out.str()).size(), 11u) << "no temporary files are left behind, and no input cache";
}

TEST(Publish, LeavesOutWhatIsNotGivenButNeverTheGame) {
  inputs in;
  tempDir out;
  publishRequest q = in.request(out.str());
  q.blobs.clear();
  // With no earlier build in the tree there is no game to carry over, so leaving it out is
  // refused, while a missing launcher or message is merely omitted from the manifest.
  q.exe = q.launcher = q.message = "";
  EXPECT_EQ(failureOf([&] { publish(q); }),
            "a build needs the game executable: give --exe FILE (launchers check Wow-64_Custom.exe against the "
            "manifest)");
  EXPECT_TRUE(tree(out.str()).empty());

  q.exe = in.dir.at("game.exe");
  publish(q);
  EXPECT_EQ(slurp(out.at("launcher", "manifest.json")),
            "{\n  \"build\": \"" + md5sum(in.config) + "\",\n  \"build_sha256\": \"" + sha256sum(in.config) +
                "\",\n  \"serial\": 1,\n  \"blobs\": [],\n" +
                "  \"exe\": \"/launcher/Wow-64_Custom.exe\",\n  \"exe_md5\": \"" + md5sum("MZ game") +
                "\",\n  \"exe_size\": 7,\n  \"exe_sha256\": \"" + sha256sum("MZ game") + "\"\n}\n");
}

TEST(Publish, IsRepeatableButForTheSerialAndKeepsTheRealmsNewsAndStatus) {
  inputs in;
  tempDir a, b;
  publish(in.request(a.str()));
  publish(in.request(b.str()));
  EXPECT_EQ(tree(a.str()), tree(b.str()));

  plant(a.at("launcher", "news.json"), "[]");
  plant(a.at("launcher", "status.json"), "{\"online\":false}");
  auto before = tree(a.str());
  publishResult again = publish(in.request(a.str()));
  EXPECT_EQ(again.serial, 2);
  // Builds the expected tree from the old one: the serial goes from 1 to 2, and the history and
  // gzip copies follow from that edited text, so it has to be edited first. The 11 is the length
  // of the replaced text, from the opening quote of serial to the digit.
  std::string manifest = before["launcher/manifest.json"];
  before["launcher/manifest.json"] = manifest.replace(manifest.find("\"serial\": 1"), 11, "\"serial\": 2");
  before["launcher/history/2.json"] = before["launcher/manifest.json"];
  before["launcher/manifest.json.gz"] = gzipText(before["launcher/manifest.json"]);
  EXPECT_EQ(tree(a.str()), before);
}

TEST(Publish, SignsCarriesTheExecutablesOverAndRaisesTheSerial) {
  inputs in;
  tempDir out;
  publishRequest q = in.request(out.str());
  q.signingKey = testing::testSecretKey;
  q.expiresDays = 30;
  publishResult first = publish(q);
  std::string signedDoc = slurp(out.at("launcher", "manifest.signed"));
  EXPECT_EQ(openSignedManifest(signedDoc, testing::testPublicKey()), first.manifest);
  Manifest m = decodeManifest(first.manifest);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  EXPECT_NEAR(double(m.Expires), double(now.count() + 30 * 86400), 60.0);
  EXPECT_EQ(failureOf([&] { checkSignedManifest(m, now.count()); }), "");

  // The next build, without --exe and --launcher: the published files and
  // their digests stay; the serial rises.
  in.config += "install = 2\n";
  q.exe = q.launcher = "";
  q.expiresDays = 0;
  publishResult second = publish(q);
  Manifest n = decodeManifest(second.manifest);
  EXPECT_EQ(n.Serial, 2);
  EXPECT_EQ(n.Expires, 0);
  EXPECT_EQ(std::tie(n.Exe, n.ExeMD5, n.ExeSize, n.ExeSHA256), std::tie(m.Exe, m.ExeMD5, m.ExeSize, m.ExeSHA256));
  EXPECT_EQ(std::tie(n.Launcher, n.LauncherMD5, n.LauncherSize, n.LauncherSHA256),
            std::tie(m.Launcher, m.LauncherMD5, m.LauncherSize, m.LauncherSHA256));
  EXPECT_EQ(openSignedManifest(slurp(out.at("launcher", "manifest.signed")), testing::testPublicKey()),
            second.manifest);

  // What publish refuses, each before it writes anything.
  auto before = tree(out.str());
  struct {
    const char* name;
    std::function<void(publishRequest&)> change;
    std::string message;
  } cases[] = {
      {"unsigned over a signed tree", [](publishRequest& r) { r.signingKey = ""; },
       out.str() + " holds a signed manifest: publish with --sign KEYFILE (or remove " +
           out.at("launcher", "manifest.signed") + " to publish unsigned)"},
      {"a carried-over game that changed", [&](publishRequest&) { plant(out.at("launcher", "Wow-64_Custom.exe"), "MZ hacked"); },
       out.at("launcher", "Wow-64_Custom.exe") +
           " is not the file the previous manifest names (its MD5 differs); give --exe FILE"},
      {"an unreadable previous manifest, unsigned",
       [&](publishRequest& r) {
         // While manifest.signed is there, an unsigned publish stops at the first case's refusal,
         // so it has to go before the plain manifest is read for the serial.
         r.signingKey = "";
         std::filesystem::remove(out.at("launcher", "manifest.signed"));
         plant(out.at("launcher", "manifest.json"), "{\"serial\": \"7\"}");
       },
       "cannot read the previous manifest " + out.at("launcher", "manifest.json") +
           " (\"serial\" is no count); mend it, or move it away to start the realm's serials again"},
  };
  for (auto& c : cases) {
    // Writes each file back, including one the last case removed, so that cases do not build on
    // each other's damage.
    for (auto& [path, bytes] : before) plant(out.str() + "/" + path, bytes);
    publishRequest r = q;
    c.change(r);
    auto planted = tree(out.str());
    EXPECT_EQ(failureOf([&] { publish(r); }), c.message) << c.name;
    EXPECT_EQ(tree(out.str()), planted) << c.name;
  }
}

TEST(Publish, ANewBuildKeepsTheOldBlobsAndSwitchesTheManifest) {
  // Clients that fetched the old manifest still find every blob it names.
  inputs in;
  tempDir out;
  publishResult first = publish(in.request(out.str()));
  // New notes give the first blob another key and the added config text gives another build, so
  // the first build's blob and config can survive only as files the new manifest no longer names.
  in.notes = "changed notes";
  in.config += "install = 1\n";
  publishResult second = publish(in.request(out.str()));
  EXPECT_NE(first.build, second.build);
  EXPECT_TRUE(testing::exists(keyedPath(out.str(), "tpr/wow/data", first.blobs[0].ekey)));
  EXPECT_TRUE(testing::exists(keyedPath(out.str(), "tpr/wow/config", first.build)));
  EXPECT_EQ(slurp(out.at("launcher", "manifest.json")), second.manifest);
}

TEST(Publish, RefusesAMalformedBlteFileAndKeepsTheManifest) {
  const std::string good = encodeBlte("some content");
  // Each entry breaks one rule of the format. The second claims a header of 255 bytes, more than
  // the file has; the fifth needs its length of 16 spelled out because of the zero bytes.
  const std::string cases[] = {
      "BLTE",                                            // shorter than 8 bytes
      std::string(good).replace(4, 4, raw("000000ff")),  // header size beyond the file
      good.substr(0, good.size() - 1),                   // last chunk cut short
      good + "tail",                                     // bytes after the last chunk
      std::string("BLTE\0\0\0\0Zgarbage", 16),           // single chunk that is no zlib stream
  };
  for (const std::string& bad : cases) {
    inputs in;
    tempDir out;
    plant(out.at("launcher", "manifest.json"), "{\"serial\": 3}");
    publishRequest q = in.request(out.str());
    plant(in.dir.at("bad.blte"), bad);
    q.blobs.push_back({in.dir.at("bad.blte"), ""});
    try {
      publish(q);
      ADD_FAILURE() << "accepted " << toHex(bad);
    } catch (const failure& f) {
      EXPECT_NE(std::string(f.what()).find("bad.blte begins with \"BLTE\" but is no well-formed blob"),
                std::string::npos)
          << f.what();
    }
    EXPECT_EQ(slurp(out.at("launcher", "manifest.json")), "{\"serial\": 3}");
  }
}

TEST(Publish, RefusesAMessageThatIsNoUtf8BeforeWritingAnything) {
  inputs in;
  tempDir out;
  publishResult first = publish(in.request(out.str()));
  publishRequest q = in.request(out.str());
  // Planted after request(), which would otherwise write the old game back. If the message were
  // checked after the executables were copied, this newer game would already be in the tree.
  plant(in.dir.at("game.exe"), "MZ newer game");
  // In UTF-8 the byte e9 opens a three-byte sequence, and here the string ends right after it.
  q.message = "caf\xe9";
  EXPECT_THROW(publish(q), failure);
  EXPECT_EQ(slurp(out.at("launcher", "Wow-64_Custom.exe")), "MZ game");
  EXPECT_EQ(slurp(out.at("launcher", "manifest.json")), first.manifest);
}

TEST(Publish, NamesTheMissingInput) {
  inputs in;
  tempDir out;
  publishRequest q = in.request(out.str());
  q.blobs.push_back({in.dir.at("absent.bin"), ""});
  try {
    publish(q);
    ADD_FAILURE();
  } catch (const failure& f) {
    EXPECT_NE(std::string(f.what()).find("absent.bin"), std::string::npos) << f.what();
  }
  // Checks just the manifest: it may not name a build whose inputs were incomplete, whatever else
  // was written before the missing file was reached.
  EXPECT_FALSE(testing::exists(out.at("launcher", "manifest.json")));
}

}  // namespace
}  // namespace yd
