// The storage patch and the update check against a real loopback server and
// a client in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "client_setup.h"
#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/base/sha256.h"
#include "core/base/paths.h"
#include "core/base/status.h"
#include "core/server/manifest.h"
#include "core/server/patch_server.h"
#include "core/storage/archive_entry.h"
#include "core/storage/blte.h"
#include "core/storage/chunk_cut.h"
#include "core/fetch/blob_fetch.h"
#include "core/update/manifest_serial.h"
#include "core/update/prepare.h"
#include "platform/files.h"
#include "log_capture.h"
#include "progress_capture.h"
#ifndef _WIN32
#include "read_fault.h"
#endif

namespace yd {
using namespace yd::testing;
using namespace std::chrono_literals;

namespace {

// Points the process-wide settings at a server and a client folder that belong to one test, and
// puts them back afterwards. A test lays out a client with makeClient, publishes a patch with
// servePatch or serveManifest, then calls update() for the storage alone or prepare() for the
// whole check. It then judges the run by the files on disk, the server's request counts, the lines
// collected in `said` and the failure text. The settings are globals, so a test that starts its
// own server has to assign `server` before it fetches a manifest.
class Update : public ::testing::Test {
protected:
  // The globals are saved before they are overwritten. srv is a member and so already built here,
  // which is why its url() can be asked for.
  void SetUp() override {
    savedServer_ = server;
    savedPortal_ = portal;
    savedKey_ = manifestKey;
    server = srv.url();
    portal = "logon.test";
    manifestKey = testPublicKey();
    // Retries follow at once, so that tests with failing downloads don't sit through the pauses. A
    // test that needs a real pause between attempts sets its own value.
    retryPause = 0ms;
    savedSay_ = say;
    // The lambda holds `this`, so it must not outlive the fixture; TearDown replaces it before the
    // members are destroyed.
    say = [this](const std::string& text) { said.push_back(text); };
  }
  void TearDown() override {
    server = savedServer_;
    portal = savedPortal_;
    manifestKey = savedKey_;
    // A fixed value rather than a saved one. It also undoes the pause that a test set for itself.
    retryPause = 2000ms;
    say = savedSay_;
  }
  std::string data(const std::string& name) const { return dir.at("Data", "data", name); }
  // Turns a thrown failure into its text, and a run without one into "". Exceptions of other types
  // are not caught here, so they fail the test instead of passing for an expected message.
  std::string failureOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const failure& e) {
      return e.what();
    }
    return "";
  }
  // Everything under Data/data and the two switch files, to show a failed
  // run changed nothing that the client reads.
  std::string snapshot() const {
    std::string s = slurp(dir.at(".build.info"));
    // Partial downloads are left out because a failed run may keep them for the next one. Names go
    // in along with contents, so an added or removed file shows up as well as a changed one.
    for (auto& name : listing(dir.at("Data", "data")))
      if (!isDownload(name)) s += "|" + name + ":" + slurp(data(name));
    return s;
  }
  static bool isDownload(const std::string& name) {
    // ".download" has 9 characters. The strict comparison asks for at least one character before
    // it, so a file called just ".download" doesn't count, while "a.download" does.
    return name.size() > 9 && name.compare(name.size() - 9, 9, ".download") == 0;
  }
  // Reads .build.info and fetches the manifest inside the guarded call, so a failure in either
  // comes back as text too. It calls update() directly and therefore skips what prepare() does
  // around it, such as the version gate and the executable.
  std::string run(const std::string& root, tracker& t) {
    return failureOf([&] { update(root, readBuildInfo(root), fetchManifest(), t); });
  }

  // Members are built in this order and destroyed in reverse, so the folder goes before the server
  // that filled it.
  testServer srv;
  tempDir dir;
  std::vector<std::string> said;

private:
  std::string savedServer_, savedPortal_, savedKey_;
  std::function<void(const std::string&)> savedSay_;
};

// The build key that most clients here start from: 32 hex digits, as long as the MD5 key that
// replaces it in .build.info.
const std::string oldKey = "0123456789abcdef0123456789abcdef";

std::string blobPath(const std::string& blob) {
  // The first two pairs of hex digits become folders: a key that starts with abcd is served at
  // /tpr/wow/data/ab/cd/ followed by the whole key.
  std::string E = keyOf(blob);
  return "/tpr/wow/data/" + E.substr(0, 2) + "/" + E.substr(2, 2) + "/" + E;
}

// Incompressible bytes, so that encodeBlte stores every chunk plain.
std::string noise(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // The same n and seed give the same bytes, which lets a test rebuild what it expects. The + 1
  // makes seed 0 start from 1; a xorshift that starts from 0 would give zeros for ever.
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    // One xorshift step per byte, of which the low eight bits are kept.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = char(x);
  }
  return s;
}

// Where chunk k (from 0) of an encodeBlte blob of plain chunks ends.
size_t chunkEnd(const std::string& blob, size_t k) {
  // The word at offset 8 holds a flag byte and a 24-bit chunk count, so the mask drops the flags.
  // A 24-byte entry per chunk follows, and the chunk data starts after them: with 3 chunks at 12 +
  // 72 = 84.
  size_t count = loadBE32(blob, 8) & 0xFFFFFF, at = 12 + 24 * count;
  // Each entry begins with the stored size of its chunk, so adding entries 0 to k gives the end of
  // chunk k. k must be below the count, or chunk data would be read as a size.
  for (size_t i = 0; i <= k; ++i) at += loadBE32(blob, 12 + 24 * i);
  return at;
}

// The archive a straight run writes for `blobs`, entries back to back.
std::string archiveOf(const std::vector<std::string>& blobs, uint32_t number) {
  std::string a;
  // Size and offset both count the 30-byte local header. Blobs of 100 and 50 bytes give an entry
  // of 130 at offset 0 and one of 80 at offset 130. a.size() is read before the append, so it is
  // the start of the new entry.
  for (auto& b : blobs) a += localHeader(blteKey(b), uint32_t(b.size() + 30), number, uint32_t(a.size())) + b;
  return a;
}

}  // namespace

// The full successful run, checked file by file: archive, indexes, shmem, .build.info, build
// config, backups and messages.
TEST_F(Update, WritesOneArchiveNewIndexVersionsShmemAndBuildInfo) {
  std::string b1 = blteBlob("first blob"), b2 = blteBlob("second, a little longer"), b3 = blteBlob("third");
  // An existing record with b3's key prefix is repointed at the new archive.
  std::string k3 = blteKey(b3);
  // The second record belongs to no served blob. It is there to make 4 the highest archive number
  // in the indexes, so the new archive has to be data.005.
  clientFiles c = makeClient(dir, oldKey, {{k3, 2}, {std::string(9, '\x07'), 4}});
  plant(data("data.004"), "existing");
  // B is the new build key, which the client must carry in .build.info after the run.
  std::string B = servePatch(srv, "build config text", {{"one", b1}, {"two", b2}, {"three", b3}});
  std::string oldShmem = slurp(data("shmem"));

  Manifest man = fetchManifest();
  buildInfo info = readBuildInfo(dir.str());
  tracker t;
  // update() is called directly, so the test supplies the total that `done` must reach.
  t.total = int64_t(b1.size() + b2.size() + b3.size());
  update(dir.str(), info, man, t);

  // One archive after the highest one the indexes name (4), entries back to back.
  std::string k1 = blteKey(b1), k2 = blteKey(b2);
  // An entry takes its blob plus 30 bytes of header, so the second starts at 30 + b1 and the third
  // a further 30 + b2 on.
  uint32_t o2 = uint32_t(30 + b1.size()), o3 = o2 + uint32_t(30 + b2.size());
  EXPECT_EQ(slurp(data("data.005")), localHeader(k1, uint32_t(b1.size() + 30), 5, 0) + b1 +
                                         localHeader(k2, uint32_t(b2.size() + 30), 5, o2) + b2 +
                                         localHeader(k3, uint32_t(b3.size() + 30), 5, o3) + b3);
  EXPECT_EQ(t.done, t.total);

  // Marked buckets get the next version; others keep theirs and get no file.
  std::string shmem = slurp(data("shmem"));
  // shmem keeps one little-endian 32-bit version for each of the 16 buckets. The three keys may
  // share buckets, so `marked` is worked out per bucket rather than expecting three changes.
  for (int b = 0; b < 16; ++b) {
    bool marked = b == bucket(k1) || b == bucket(k2) || b == bucket(k3);
    uint32_t v = loadLE32(shmem, shmemVersion + 4 * b);
    EXPECT_EQ(v, c.versions[b] + (marked ? 1 : 0)) << "bucket " << b;
    // Checks both directions: a marked bucket has an index file of the next version, and an
    // unmarked one must not have gained any.
    EXPECT_EQ(exists(data(idxName(b, c.versions[b] + 1))), marked) << "bucket " << b;
  }
  // Everything before the version table and from shmemMinSize on must come through byte for byte;
  // the update may touch only the versions.
  EXPECT_EQ(shmem.substr(0, shmemVersion), oldShmem.substr(0, shmemVersion));
  EXPECT_EQ(shmem.substr(shmemMinSize), oldShmem.substr(shmemMinSize));
  index ix3 = readIndex(data(idxName(bucket(k3), c.versions[bucket(k3)] + 1)));
  index want = emptyIndex();
  // The expected index starts from the records of the old version, so a record lost in the rewrite
  // would show as a difference.
  want.records = readIndex(data(idxName(bucket(k3), c.versions[bucket(k3)]))).records;
  want.set(k3, 5, o3, uint32_t(b3.size() + 30));
  // k1 and k2 belong in this index only if they happen to fall into the same bucket as k3.
  if (bucket(k1) == bucket(k3)) want.set(k1, 5, 0, uint32_t(b1.size() + 30));
  if (bucket(k2) == bucket(k3)) want.set(k2, 5, o2, uint32_t(b2.size() + 30));
  EXPECT_EQ(ix3.records, want.records);

  std::string wantInfo = c.buildInfo;
  // Replaces each occurrence of the old key, not just the first. The loop ends because the text
  // put in doesn't contain the old key.
  for (size_t at; (at = wantInfo.find(oldKey)) != std::string::npos;) wantInfo.replace(at, oldKey.size(), B);
  EXPECT_EQ(slurp(dir.at(".build.info")), wantInfo);
  EXPECT_EQ(slurp(dir.at("Data", "config", B.substr(0, 2), B.substr(2, 2), B)), "build config text");
  // The backups must hold the contents from before the run, so they have to be taken before either
  // file is rewritten.
  EXPECT_EQ(slurp(dir.at(".build.info.launcher-backup")), c.buildInfo);
  EXPECT_EQ(slurp(data("shmem.launcher-backup")), oldShmem);
  EXPECT_EQ(said, (std::vector<std::string>{"Downloading one", "Downloading two", "Downloading three",
                                            "Installing the update..."}));
}

// The number is one above the highest in the indexes, then moves on past names that exist: the
// index says 17, 18 is a file and 19 a folder, which leaves 20.
TEST_F(Update, NumbersTheArchiveAfterTheHighestNamedAndTheTakenNames) {
  makeClient(dir, oldKey, {{std::string(9, '\x01'), 17}});
  // An empty file that no index mentions still blocks its number; reusing it would overwrite
  // something already on disk.
  plant(data("data.018"), "");
  std::filesystem::create_directories(data("data.019"));  // a folder counts as taken
  servePatch(srv, "cfg", {{"x", blteBlob("x")}});
  tracker t;
  update(dir.str(), readBuildInfo(dir.str()), fetchManifest(), t);
  EXPECT_TRUE(exists(data("data.020")));

  tempDir fresh;
  // Without records in the indexes and without archives on disk, numbering starts at 1.
  makeClient(fresh, oldKey);
  servePatch(srv, "cfg", {});
  update(fresh.str(), readBuildInfo(fresh.str()), fetchManifest(), t);
  EXPECT_EQ(slurp(fresh.at("Data", "data", "data.001")), "");  // empty patch: an empty archive
}

// Covers both halves of the promise: a corrupt blob leaves the client's storage as it was, and the
// same client can be updated once the server is sound.
TEST_F(Update, ABadBlobChangesNothingTheClientReadsAndTheNextRunSucceeds) {
  makeClient(dir, oldKey);
  // "bad!" and "BAD!" have the same length, so the length check can't tell them apart and only the
  // hash of the content can.
  std::string good = blteBlob("good"), bad = blteBlob("bad!");
  servePatch(srv, "cfg", {{"good", good}, {"named", bad}});
  std::string E = keyOf(bad);
  // The server sends other bytes of the right length under that key.
  srv.set("/tpr/wow/data/" + E.substr(0, 2) + "/" + E.substr(2, 2) + "/" + E, reply{200, "", blteBlob("BAD!")});
  std::string before = snapshot();
  tracker t;
  EXPECT_EQ(failureOf([&] { update(dir.str(), readBuildInfo(dir.str()), fetchManifest(), t); }),
            "download of named is corrupt");
  // Only the two backups and the download kept for the next run are new: no
  // archive, index, shmem or .build.info change.
  removeFile(dir.at(".build.info.launcher-backup"));
  // This backup lies in Data/data, where snapshot() would list it as a new file, so it has to go
  // before the comparison.
  removeFile(data("shmem.launcher-backup"));
  EXPECT_EQ(snapshot(), before);

  srv.set("/tpr/wow/data/" + E.substr(0, 2) + "/" + E.substr(2, 2) + "/" + E, reply{200, "", bad});
  update(dir.str(), readBuildInfo(dir.str()), fetchManifest(), t);
  // The number is 1 because the failed run left no archive behind that would have taken it.
  EXPECT_TRUE(exists(data("data.001")));
}

TEST_F(Update, RefusesBlobsOfTheWrongLengthOrForm) {
  struct {
    const char* name;
    std::string served;
  } cases[] = {
      {"one byte short", blteBlob("payloa")},
      {"one byte long", blteBlob("payload!!")},
      {"not BLTE", std::string("XLTE\0\0\0\0payload", 15)},
      {"a header claiming the whole blob", std::string("BLTE\0\0\0\x10\x0f\0\0\x01payl", 16)},
  };
  for (auto& c : cases) {
    tempDir d;
    makeClient(d, oldKey);
    std::string blob = blteBlob("payload!");
    servePatch(srv, "cfg", {{"p", blob}});
    std::string E = keyOf(blob);
    srv.set("/tpr/wow/data/" + E.substr(0, 2) + "/" + E.substr(2, 2) + "/" + E, reply{200, "", c.served});
    tracker t;
    EXPECT_EQ(failureOf([&] { update(d.str(), readBuildInfo(d.str()), fetchManifest(), t); }),
              "download of p is corrupt")
        << c.name;
    EXPECT_FALSE(exists(d.at("Data", "data", "data.001"))) << c.name;
  }
}

// Checks the limits of an acceptable shmem, then a corrupt build config, then a missing index
// file.
TEST_F(Update, RefusesAnUnexpectedShmemOrBuildConfig) {
  const std::string shmemMessage =
      "unexpected Data/data/shmem (start the game once with Wow-64_Patched.exe, close it, then try again)";
  servePatch(srv, "cfg", {});
  struct {
    const char* name;
    size_t size;
    uint32_t first;
    // An empty message marks the case that must be accepted. Any other text only says that the run
    // is refused, and the full wording is compared through shmemMessage.
    const char* message;
  } cases[] = {{"exactly 336 bytes", 336, 4, ""}, {"335 bytes", 335, 4, "shmem"}, {"first word 5", 400, 5, "shmem"}};
  for (auto& c : cases) {
    tempDir d;
    makeClient(d, oldKey);
    // substr cuts the file to the size under test: 336 bytes is the smallest that passes and 335
    // is one too few.
    std::string shmem = slurp(d.at("Data", "data", "shmem")).substr(0, c.size);
    // Written after the cut, so that the first word is the case's own whatever makeClient put
    // there. 4 is accepted and 5 is not.
    storeLE32(shmem, 0, c.first);
    plant(d.at("Data", "data", "shmem"), shmem);
    tracker t;
    std::string msg = failureOf([&] { update(d.str(), readBuildInfo(d.str()), fetchManifest(), t); });
    EXPECT_EQ(msg, std::string(c.message).empty() ? "" : shmemMessage) << c.name;
  }

  tempDir d;
  makeClient(d, oldKey);
  std::string B = servePatch(srv, "cfg", {});
  // "cfG" is as long as "cfg", so only the hash reveals the change.
  srv.set("/tpr/wow/config/" + B.substr(0, 2) + "/" + B.substr(2, 2) + "/" + B, reply{200, "", "cfG"});
  tracker t;
  EXPECT_EQ(failureOf([&] { update(d.str(), readBuildInfo(d.str()), fetchManifest(), t); }),
            "build config download is corrupt");
  // Bucket 3 at version 10 gives the name 030000000a.idx: two hex digits for the bucket, then
  // eight for the version.
  removeFile(d.at("Data", "data", idxName(3, 10)));
  // The sound build config comes back before this run, so the missing index is the one thing left
  // that can fail.
  srv.set("/tpr/wow/config/" + B.substr(0, 2) + "/" + B.substr(2, 2) + "/" + B, reply{200, "", "cfg"});
  EXPECT_EQ(failureOf([&] { update(d.str(), readBuildInfo(d.str()), fetchManifest(), t); }),
            "missing 030000000a.idx (the client storage is incomplete; run a repair or restore)");
}

// The indexes go up to 1022 and 1023 is taken by a file, so the next number would be 1024, which
// is beyond the last one allowed.
TEST_F(Update, FailsBeforeWritingWhenNoArchiveNumberIsLeft) {
  makeClient(dir, oldKey, {{std::string(9, '\x01'), 1022}});
  plant(data("data.1023"), "");
  servePatch(srv, "cfg", {{"x", blteBlob("x")}});
  tracker t;
  std::string msg = failureOf([&] { update(dir.str(), readBuildInfo(dir.str()), fetchManifest(), t); });
  EXPECT_NE(msg.find("no free archive number"), std::string::npos) << msg;
  std::string E = keyOf(blteBlob("x"));
  // No request for the blob: the archive number is settled before the download, so a full client
  // doesn't fetch data it can't store.
  EXPECT_EQ(srv.requests("/tpr/wow/data/" + E.substr(0, 2) + "/" + E.substr(2, 2) + "/" + E), 0);
  EXPECT_FALSE(exists(data("data.1024")));
}

// The version gate stands before the backups, the storage and Config.wtf, so neither a backup nor
// the WTF folder may appear.
TEST_F(Update, PrepareRefusesAnotherClientVersionBeforeChangingAnything) {
  makeClient(dir, oldKey, {}, "7.3.5.26899");
  servePatch(srv, "cfg", {{"x", blteBlob("x")}});
  std::string before = slurp(dir.at(".build.info"));
  EXPECT_EQ(failureOf([&] { prepare(dir.str(), true); }),
            "this client is version \"7.3.5.26899\"; the server needs 7.3.5.26972");
  EXPECT_EQ(slurp(dir.at(".build.info")), before);
  EXPECT_FALSE(exists(dir.at(".build.info.launcher-backup")));
  EXPECT_FALSE(exists(dir.at("WTF")));
}

// The first run does everything; the second must notice that the build, the config and the
// executable already match.
TEST_F(Update, PrepareUpdatesThenFindsNothingToDo) {
  makeClient(dir, oldKey);
  std::string exe = "MZ custom game";
  srv.set("/launcher/Wow-64_Custom.exe", reply{200, "", exe});
  std::string blob = blteBlob("content");
  // exe_size is written out as 14, the length of "MZ custom game", and has to change together with
  // that text.
  servePatch(srv, "cfg", {{"c", blob}},
             R"(,"exe":"/launcher/Wow-64_Custom.exe","exe_md5":")" + md5sum(exe) + R"(","exe_size":14,"exe_sha256":")" +
                 sha256sum(exe) + R"(","message":"Welcome")");
  // Must exist before prepare() runs in order to catch its progress lines.
  progressCapture shown;
  EXPECT_FALSE(prepare(dir.str(), false, false));
  EXPECT_EQ(slurp(dir.at("Wow-64_Custom.exe")), exe);
  EXPECT_EQ(slurp(dir.at("WTF", "Config.wtf")), "SET portal \"logon.test\"\r\n");
  EXPECT_EQ(said.front(), "Checking for updates...");
  EXPECT_EQ(said.back(), "Welcome");
  ASSERT_FALSE(shown.lines.empty());
  // The last progress line has no text and stands at 100, which closes the display.
  EXPECT_EQ(shown.lines.back(), (std::pair<std::string, double>{"", 100}));

  // Second run: same build, config present, exe matching: no download at all.
  said.clear();
  // Taken after the first run, so the comparison below shows what the second run asked for.
  int blobRequests = srv.requests("/tpr/wow/data/" + keyOf(blob).substr(0, 2) + "/" + keyOf(blob).substr(2, 2) + "/" + keyOf(blob));
  // Removed to show that the portal setting is written in each successful check, even when there
  // is nothing to download.
  removeFile(dir.at("WTF", "Config.wtf"));
  EXPECT_FALSE(prepare(dir.str(), false, false));
  EXPECT_EQ(srv.requests("/tpr/wow/data/" + keyOf(blob).substr(0, 2) + "/" + keyOf(blob).substr(2, 2) + "/" + keyOf(blob)),
            blobRequests);
  // The one request is that of the first run. The file on disk matches the manifest, so it isn't
  // fetched again.
  EXPECT_EQ(srv.requests("/launcher/Wow-64_Custom.exe"), 1);
  EXPECT_EQ(said, (std::vector<std::string>{"Checking for updates...", "Welcome"}));
  EXPECT_TRUE(exists(dir.at("WTF", "Config.wtf")));
}

// In test mode, the second argument of prepare(), the executable is neither fetched nor counted in
// the progress total.
TEST_F(Update, PrepareInTestModeLeavesTheExecutableAlone) {
  makeClient(dir, oldKey);
  // 300000 bytes show as 0.3 MB. If the declared 5000000 bytes of the executable were counted as
  // well, the total would read 5.3 MB.
  std::string blob(300000, 'b');
  blob = blteBlob(blob);
  servePatch(srv, "cfg", {{"b", blob}}, R"(,"exe":"/launcher/Wow-64_Custom.exe","exe_md5":"00","exe_size":5000000,"exe_sha256":")" +
                 std::string(64, '0') + "\"");
  progressCapture shown;
  EXPECT_FALSE(prepare(dir.str(), true));
  EXPECT_FALSE(exists(dir.at("Wow-64_Custom.exe")));
  EXPECT_EQ(srv.requests("/launcher/Wow-64_Custom.exe"), 0);
  EXPECT_EQ(said.back(), "Ready to play");
  // The progress total counts the blob alone.
  int sized = 0;
  for (const auto& [text, pct] : shown.lines)
    if (text.find(" MB") != std::string::npos) {
      ++sized;
      EXPECT_NE(text.find(" / 0.3 MB"), std::string::npos) << text;
    }
  // Without this check the loop would pass even if no progress line named a size.
  EXPECT_GT(sized, 0);
}

// A matching build key isn't enough to call the client current: the build config of that key must
// be on disk too. Its absence makes prepare() run the whole update again.
TEST_F(Update, PrepareUpdatesEqualBuildKeysWithoutTheirBuildConfig) {
  // Published before the client exists, because the client has to be built with the key that
  // servePatch returns.
  std::string B = servePatch(srv, "cfg", {{"x", blteBlob("x")}});
  makeClient(dir, B);
  EXPECT_FALSE(prepare(dir.str(), true));
  EXPECT_EQ(slurp(dir.at("Data", "config", B.substr(0, 2), B.substr(2, 2), B)), "cfg");
  EXPECT_TRUE(exists(data("data.001")));
  EXPECT_TRUE(exists(dir.at(".build.info.launcher-backup")));
}

// An empty path is not taken as "no executable". It leads to a request for "/", and the front page
// then fails the MD5 check.
TEST_F(Update, AnEmptyExeFetchesTheServersBaseAddressAndFailsAsCorrupt) {
  makeClient(dir, oldKey);
  srv.set("/", reply{200, "", "the server's front page"});
  servePatch(srv, "cfg", {}, R"(,"exe":"","exe_md5":")" + md5sum("MZ") + "\"");
  EXPECT_EQ(failureOf([&] { prepare(dir.str(), false, false); }), "Wow-64_Custom.exe download is corrupt");
  // A single request shows that a corrupt answer is not asked for again.
  EXPECT_EQ(srv.requests("/"), 1);
  EXPECT_FALSE(exists(dir.at("Wow-64_Custom.exe")));
}

// Temporary names have the form name.number-number.partial. The clean-up covers the client folder,
// WTF, the config folders and the launcher's own folder, and leaves other .partial names alone.
TEST_F(Update, PrepareFirstRemovesWhatCutShortDownloadsLeft) {
  // The client has the wrong version on purpose: prepare() stops at the version gate, so any file
  // that is gone was removed before it.
  makeClient(dir, oldKey, {}, "7.3.5.26899");
  servePatch(srv, "cfg", {});
  // This one lies beside the running program and not in the temporary folder, so the listing of
  // the client can't cover it and it gets a check of its own.
  std::string launcherLeftover = join(dirName(exePath()), "Launcher.exe.4242-7.partial");
  for (const std::string& p : {dir.at("Wow-64_Custom.exe.4242-0.partial"), dir.at(".build.info.17-3.partial"),
                               launcherLeftover, dir.at("notes.partial"), dir.at("Wow-64_Custom.exe.partial"),
                               dir.at("WTF", "Config.wtf.4242-1.partial"),
                               dir.at("Data", "config", "ab", "cd", oldKey + ".4242-2.partial")})
    plant(p, "cut short");
  // Finished files next to the leftovers, under the names the leftovers derive from; the clean-up
  // must not take them along.
  plant(dir.at("WTF", "Config.wtf"), "SET portal \"elsewhere\"\r\n");
  plant(dir.at("Data", "config", "ab", "cd", oldKey), "cfg");
  // The version gate fails after the clean-up: it runs first in every check.
  EXPECT_NE(failureOf([&] { prepare(dir.str(), true); }), "");
  EXPECT_FALSE(exists(launcherLeftover));
  // Names that are not the launcher's own temporary names stay.
  EXPECT_EQ(listing(dir.str()),
            (std::vector<std::string>{".build.info", "Data", "WTF", "Wow-64_Custom.exe.partial", "notes.partial"}));
  EXPECT_EQ(listing(dir.at("WTF")), std::vector<std::string>{"Config.wtf"});
  EXPECT_EQ(listing(dir.at("Data", "config", "ab", "cd")), std::vector<std::string>{oldKey});
}

// The comparison is exact: another case, an empty value or a trailing space leaves self-updates
// off.
TEST(SelfUpdates, OnlyExactlyYesSwitchesItOn) {
  for (const char* off : {"no", "Yes", "YES", "", "yes "}) EXPECT_FALSE(selfUpdatesOn(off)) << off;
  EXPECT_TRUE(selfUpdatesOn("yes"));
}

// Size and SHA-256 are right here, so the refusal can only come from the MD5.
TEST_F(Update, AWrongExecutableIsRefusedAndNotWritten) {
  makeClient(dir, oldKey);
  srv.set("/launcher/Wow-64_Custom.exe", reply{200, "", "MZ"});
  // An upper-case MD5 never matches what md5sum gives.
  std::string upper = md5sum("MZ");
  for (char& ch : upper) ch = char(toupper(ch));
  servePatch(srv, "cfg", {},
             R"(,"exe":"/launcher/Wow-64_Custom.exe","exe_size":2,"exe_sha256":")" + sha256sum("MZ") +
                 R"(","exe_md5":")" + upper + "\"");
  plant(dir.at("Wow-64_Custom.exe"), "old exe");
  EXPECT_EQ(failureOf([&] { prepare(dir.str(), false, false); }), "Wow-64_Custom.exe download is corrupt");
  EXPECT_EQ(slurp(dir.at("Wow-64_Custom.exe")), "old exe");
  // The backups and the serial file show that the storage step ran before the executable was
  // refused. WTF is missing because Config.wtf is written only later, and no .partial file
  // remains.
  EXPECT_EQ(listing(dir.str()), (std::vector<std::string>{".build.info", ".build.info.launcher-backup",
                                                          ".launcher-serials", "Data", "Wow-64_Custom.exe"}));
}

namespace {
// Every file under a folder, by relative path, to show that a refused run
// left the client byte for byte as it was.
std::map<std::string, std::string> everyFile(const std::string& root) {
  // Keys use forward slashes on each platform. Only regular files are recorded, so a new empty
  // folder would not show up in a comparison.
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).generic_string()] = slurp(e.path().string());
  return out;
}
}  // namespace

// In each case a client at serial 5 meets a spoiled serial 6, must stay unchanged, and must then
// accept the sound serial 6.
TEST_F(Update, RefusesForgedReplayedExpiredOrOverlongUpdatesAndChangesNothing) {
  // Serial 5 installs the storage and a game; serial 6 brings a new game
  // executable, and each case spoils serial 6 in one way.
  const std::string blob = blteBlob("content"), game = "MZ game", next = "MZ new game";
  const std::string exeMembers = R"(,"exe":"/launcher/Wow-64_Custom.exe")";
  // The SHA-256 is passed in apart from the bytes, so that a case can declare a hash that belongs
  // to another file while MD5 and size stay right.
  auto exeOf = [](const std::string& bytes, const std::string& sha256) {
    return R"(,"exe_md5":")" + md5sum(bytes) + R"(","exe_size":)" + std::to_string(bytes.size()) +
           R"(,"exe_sha256":")" + sha256 + "\"";
  };
  // Writes the manifest by hand to control the serial and the added members. Its build key and
  // hash are those of "cfg", so servePatch has to be called with that same config text.
  auto manifestText = [&](int serial, const std::string& exe, const std::string& more = "") {
    return R"({"build":")" + md5sum("cfg") + R"(","build_sha256":")" + sha256sum("cfg") + R"(","serial":)" +
           std::to_string(serial) + R"(,"blobs":[{"ekey":")" + keyOf(blob) + R"(","size":)" +
           std::to_string(blob.size()) + R"(,"name":"c","sha256":")" + sha256sum(blob) + R"("}])" + exeMembers + exe +
           more + "}";
  };
  const std::string sound = manifestText(6, exeOf(next, sha256sum(next)));
  const std::string notOurs = "the server's manifest is not signed by this realm's key";
  const std::string corrupt = "Wow-64_Custom.exe download is corrupt";
  // The messages carry worked values: "MZ new game" is 11 bytes and one more makes 12; expires
  // 1000 is 16 minutes 40 seconds after the epoch, shown as 00:16; serial 4 lies below the
  // accepted 5.
  struct {
    const char* name;
    std::string document;  // served as the signed manifest
    reply exe;             // served as the game executable
    std::string message;
  } cases[] = {
      {"a manifest byte changed", [&] {
         std::string d = signManifest(sound, testSecretKey);
         // Changes one byte after signing, the quote before serial, and keeps the length. The
         // message must be about the signature, so that check has to come before the text is
         // parsed.
         d[d.find("\"serial\":6")] = '\'';
         return d;
       }(), reply{200, "", next}, notOurs},
      {"signed by another key", signManifest(sound, otherSecretKey), reply{200, "", next},
       notOurs + " (it names the key " + publicKeyText(publicKeyOf(otherSecretKey)) + ")"},
      {"no signature", sound, reply{200, "", next}, "the server's manifest is not signed"},
      {"an older serial replayed", signManifest(manifestText(4, exeOf(next, sha256sum(next))), testSecretKey),
       reply{200, "", next},
       "the server's manifest is older than one this client already has (serial 4, accepted 5); the server may be "
       "replaying an old build"},
      {"expired", signManifest(manifestText(6, exeOf(next, sha256sum(next)), R"(,"expires":1000)"), testSecretKey),
       reply{200, "", next}, "the server's manifest expired on 1970-01-01 00:16 UTC (the realm must publish it again)"},
      {"MD5 matches but SHA-256 does not",
       signManifest(manifestText(6, exeOf(next, sha256sum("MZ other game"))), testSecretKey), reply{200, "", next},
       corrupt},
      {"longer than declared, said at once", signManifest(sound, testSecretKey), reply{200, "", next + "!"},
       corrupt + " (the server declares 12 bytes, not 11 bytes)"},
      {"longer than declared, without a length", signManifest(sound, testSecretKey),
       [&] {
         // With no Content-Length the excess can't be known in advance, so the limit has to be
         // applied to the bytes as they arrive.
         reply r{200, "", next + std::string(100000, '!')};
         r.withoutLength = true;
         return r;
       }(),
       corrupt + " (the server sent more than 11 bytes)"},
  };
  for (auto& c : cases) {
    tempDir d;
    makeClient(d, oldKey);
    srv.set("/launcher/Wow-64_Custom.exe", reply{200, "", game});
    // Puts the blob and the build config on the server. The handwritten manifest replaces the one
    // published here, so serveManifest has to come second.
    servePatch(srv, "cfg", {{"c", blob}}, "");
    serveManifest(srv, manifestText(5, exeOf(game, sha256sum(game))));
    ASSERT_FALSE(prepare(d.str(), false, false)) << c.name;
    ASSERT_EQ(slurp(d.at("Wow-64_Custom.exe")), game) << c.name;
    // Makes sure the client really remembers serial 5; without that the replay case would prove
    // nothing.
    ASSERT_EQ(acceptedSerial(d.str(), manifestKey), 5) << c.name;

    // Takes in the file of accepted serials too, so a refused manifest must not raise the
    // remembered serial either.
    auto before = everyFile(d.str());
    srv.set(signedManifestPath, reply{200, "", c.document});
    srv.set("/launcher/Wow-64_Custom.exe", c.exe);
    EXPECT_EQ(failureOf([&] { prepare(d.str(), false, false); }), c.message) << c.name;
    // An exact match also rules out new backups and leftover temporary files.
    EXPECT_EQ(everyFile(d.str()), before) << c.name;

    // A sound server again: the update goes through, and may repeat.
    serveManifest(srv, sound);
    srv.set("/launcher/Wow-64_Custom.exe", reply{200, "", next});
    EXPECT_EQ(failureOf([&] { prepare(d.str(), false, false); }), "") << c.name;
    EXPECT_EQ(slurp(d.at("Wow-64_Custom.exe")), next) << c.name;
    // The same serial once more is fine; only a lower one counts as a replay.
    EXPECT_EQ(failureOf([&] { prepare(d.str(), false, false); }), "") << c.name;
    EXPECT_EQ(acceptedSerial(d.str(), manifestKey), 6) << c.name;
  }
}

// With an empty manifestKey the launcher doesn't even ask for the signed manifest, and it keeps no
// serials.
TEST_F(Update, ALauncherWithoutAKeyTakesThePlainManifest) {
  makeClient(dir, oldKey);
  servePatch(srv, "cfg", {{"c", blteBlob("content")}});
  // The signed form is taken away, so the run can only succeed by way of the plain one.
  srv.set(signedManifestPath, reply{404});
  manifestKey = "";
  EXPECT_FALSE(prepare(dir.str(), true));
  EXPECT_EQ(srv.requests(signedManifestPath), 0);
  EXPECT_FALSE(exists(dir.at(serialFileName)));
}

// Downloads may finish in any order, but the archive and the messages must follow the manifest.
TEST_F(Update, ManyBlobsArriveOverSeveralConnectionsInManifestOrder) {
  makeClient(dir, oldKey);
  std::vector<std::string> blobs;
  std::vector<patchBlob> patch;
  for (int i = 0; i < 40; ++i) {
    // Each third blob is a small one of 500 bytes; the others grow with i, from 3997 bytes of
    // content at i = 1 to 40886 at i = 38. Unequal sizes make it likely that later blobs finish
    // before earlier ones.
    blobs.push_back(i % 3 ? encodeBlte(noise(size_t(3000 + 997 * i), unsigned(i))) : blteBlob(noise(500, unsigned(i))));
    patch.push_back({"blob " + std::to_string(i), blobs.back()});
  }
  servePatch(srv, "cfg", patch);
  tracker t;
  for (auto& b : blobs) t.total += int64_t(b.size());
  EXPECT_EQ(run(dir.str(), t), "");
  EXPECT_EQ(slurp(data("data.001")), archiveOf(blobs, 1));
  EXPECT_EQ(t.done, t.total);
  EXPECT_GT(srv.connections(), 1);
  std::vector<std::string> want;
  for (auto& p : patch) want.push_back("Downloading " + p.name);
  want.push_back("Installing the update...");
  EXPECT_EQ(said, want);
  // Guards the loop below, which would pass on an empty listing without having checked a single
  // name.
  EXPECT_TRUE(listing(dir.at("Data", "data")).size() > 0);
  for (auto& name : listing(dir.at("Data", "data"))) EXPECT_FALSE(isDownload(name)) << name;
}

TEST_F(Update, NamesTheFirstBadBlobInManifestOrderAndAsksNothingAfterItAgain) {
  std::vector<std::string> blobs;
  std::vector<patchBlob> patch;
  for (int i = 0; i < 10; ++i) {
    blobs.push_back(encodeBlte(noise(2 * blteChunkSize + 100, unsigned(i + 50))));
    patch.push_back({std::string("b").append(std::to_string(i)), blobs.back()});
  }
  std::string flipped = blobs[1];
  flipped[chunkEnd(flipped, 0) + 5] ^= 1;  // inside the second chunk
  const reply missing{404};
  struct {
    const char* name;
    reply one, two;
    std::string message;
    int oneRequests;
    // Blob 2's second attempt waits this long; blob 1's failure must be
    // known by then, also on a slow machine under wine.
    std::chrono::milliseconds pause;
  } cases[] = {
      {"corrupt, then missing", reply{200, "", flipped}, missing, "download of b1 is corrupt", 1, 3000ms},
      {"missing, then corrupt", missing, reply{200, "", flipped}, std::string("cannot download ").append(blobPath(blobs[1])) +
                                                                      ": 404 Not Found (is the server up?)", 3, 300ms},
  };
  for (auto& c : cases) {
    retryPause = c.pause;
    testServer s2;
    server = s2.url();
    tempDir d;
    makeClient(d, oldKey);
    servePatch(s2, "cfg", patch);
    s2.set(blobPath(blobs[1]), c.one);
    s2.set(blobPath(blobs[2]), c.two);
    tracker t;
    std::string before = slurp(d.at(".build.info"));
    EXPECT_EQ(run(d.str(), t), c.message) << c.name;
    EXPECT_EQ(s2.requests(blobPath(blobs[1])), c.oneRequests) << c.name;
    for (size_t i = 2; i < blobs.size(); ++i) EXPECT_LE(s2.requests(blobPath(blobs[i])), 1) << c.name << " blob " << i;
    EXPECT_EQ(slurp(d.at(".build.info")), before) << c.name;
    EXPECT_FALSE(exists(d.at("Data", "data", "data.001"))) << c.name;
  }
}

// A body that is complete but wrong is refused after one request; only a broken transfer is worth
// another attempt.
TEST_F(Update, RefusesABodyOfAnotherLengthThanDeclaredWithoutRetrying) {
  // Ten bytes over one chunk give two chunks and a header of 12 + 2 * 24 = 60 bytes, so the byte
  // flipped at offset 100 lies in the first chunk's data.
  std::string blob = encodeBlte(noise(blteChunkSize + 10, 9));
  struct {
    const char* name;
    reply served;
  } cases[] = {
      {"Content-Length longer", reply{200, "", blob + "more"}},
      {"Content-Length shorter", reply{.body = blob.substr(0, blob.size() - 1)}},
      {"longer, without a length", reply{.body = blob + std::string(1 << 20, 'x'), .withoutLength = true}},
      {"a byte flipped inside a chunk", reply{200, "", blob.substr(0, 100) + char(blob[100] ^ 1) + blob.substr(101)}},
  };
  for (auto& c : cases) {
    testServer s2;
    server = s2.url();
    tempDir d;
    makeClient(d, oldKey);
    servePatch(s2, "cfg", {{"p", blob}});
    s2.set(blobPath(blob), c.served);
    tracker t;
    EXPECT_EQ(run(d.str(), t), "download of p is corrupt") << c.name;
    EXPECT_EQ(s2.requests(blobPath(blob)), 1) << c.name;
    EXPECT_FALSE(exists(d.at("Data", "data", "data.001"))) << c.name;
  }
}

// A download that broke off goes on from the last complete chunk if the server confirms that the
// file is the same; otherwise it starts from the beginning and still ends with the right bytes.
TEST_F(Update, ACutBlobContinuesWithAValidatedRangeOrStartsOver) {
  std::string blob = encodeBlte(noise(3 * blteChunkSize, 11));
  // The cut falls 1000 bytes into the second chunk. Those bytes can't be verified without the rest
  // of the chunk, so the next request starts at the end of chunk 0 and not at the cut.
  const size_t cut = chunkEnd(blob, 0) + 1000;
  struct {
    const char* name;
    bool ranges;
    std::string secondTag;  // the ETag the second answer would carry
    std::string range;      // what the second request asks for
  } cases[] = {
      {"range support", true, "\"v1\"", "Range: bytes=" + std::to_string(chunkEnd(blob, 0)) + "-"},
      {"no range support", false, "\"v1\"", "Range: bytes=" + std::to_string(chunkEnd(blob, 0)) + "-"},
      {"changed since (If-Range differs)", true, "\"v2\"", "If-Range: \"v1\""},
  };
  for (auto& c : cases) {
    testServer s2;
    server = s2.url();
    tempDir d;
    makeClient(d, oldKey);
    servePatch(s2, "cfg", {{"p", blob}});
    // n counts the requests from 1. Only the first answer is cut, and from the second on the
    // case's own ETag applies.
    s2.set(blobPath(blob), [&](int n) {
      reply r{200, "", blob};
      r.ranges = c.ranges;
      r.etag = n == 1 ? "\"v1\"" : c.secondTag;
      if (n == 1) r.cutAfter = int64_t(cut);
      return r;
    });
    tracker t;
    t.total = int64_t(blob.size());
    EXPECT_EQ(run(d.str(), t), "") << c.name;
    EXPECT_EQ(s2.requests(blobPath(blob)), 2) << c.name;
    // The condition sent is the ETag of the first answer. With "v2" on the server it no longer
    // holds, so the whole blob comes instead of the range.
    EXPECT_NE(s2.lastRequest(blobPath(blob)).find(c.range), std::string::npos) << c.name;
    EXPECT_EQ(slurp(d.at("Data", "data", "data.001")), archiveOf({blob}, 1)) << c.name;
    // Bytes that had to be fetched twice must not count twice, or `done` would overshoot the
    // total.
    EXPECT_EQ(t.done, t.total) << c.name;
  }
}

TEST_F(Update, AFailedRunKeepsWhatItVerifiedAndTheNextRunFetchesOnlyTheRest) {
  makeClient(dir, oldKey);
  std::vector<std::string> blobs;
  std::vector<patchBlob> patch;
  for (int i = 0; i < 6; ++i) {
    blobs.push_back(encodeBlte(noise(2 * blteChunkSize + 7, unsigned(i + 70))));
    patch.push_back({std::string("b").append(std::to_string(i)), blobs.back()});
  }
  servePatch(srv, "cfg", patch);
  // Blob 2 is cut inside its second chunk every time, by a server without ranges.
  reply cutShort{200, "", blobs[2]};
  cutShort.cutAfter = int64_t(chunkEnd(blobs[2], 0) + 100);
  srv.set(blobPath(blobs[2]), cutShort);
  tracker t;
  EXPECT_NE(run(dir.str(), t).find("cannot download " + blobPath(blobs[2])), std::string::npos);
  EXPECT_EQ(srv.requests(blobPath(blobs[2])), 3);

  // The sound server of the next run is asked for the rest of blob 2 only,
  // and for nothing that was already in place.
  reply whole{200, "", blobs[2]};
  whole.ranges = true;
  srv.set(blobPath(blobs[2]), whole);
  std::vector<int> before;
  for (auto& b : blobs) before.push_back(srv.requests(blobPath(b)));
  tracker again;
  for (auto& b : blobs) again.total += int64_t(b.size());
  progressCapture shown;
  EXPECT_EQ(run(dir.str(), again), "");
  // The progress covers the whole update: what run 1 left in place is done
  // from the first line on.
  EXPECT_GT(again.held, int64_t(blobs[0].size() + blobs[1].size()));
  ASSERT_FALSE(shown.lines.empty());
  EXPECT_GE(shown.lines.front().second, 100.0 * double(again.held) / double(again.total));
  EXPECT_EQ(srv.requests(blobPath(blobs[0])), before[0]);
  EXPECT_EQ(srv.requests(blobPath(blobs[1])), before[1]);
  EXPECT_NE(srv.lastRequest(blobPath(blobs[2])).find("Range: bytes=" + std::to_string(chunkEnd(blobs[2], 0)) + "-"),
            std::string::npos);
  int fetched = 0;
  for (size_t i = 0; i < blobs.size(); ++i) fetched += srv.requests(blobPath(blobs[i])) - before[i];
  EXPECT_LE(fetched, 4);  // blob 2's rest and what run 1 never finished
  EXPECT_EQ(again.done, again.total);
  EXPECT_EQ(slurp(data("data.001")), archiveOf(blobs, 1));
  for (auto& name : listing(dir.at("Data", "data"))) EXPECT_FALSE(isDownload(name)) << name;
}

TEST_F(Update, ABlobTheClientAlreadyHoldsIntactIsNotFetchedAgain) {
  makeClient(dir, oldKey);
  std::vector<std::string> blobs;
  std::vector<patchBlob> patch;
  for (int i = 0; i < 5; ++i) {
    blobs.push_back(encodeBlte(noise(20000 + size_t(i), unsigned(i + 90))));
    patch.push_back({std::string("b").append(std::to_string(i)), blobs.back()});
  }
  servePatch(srv, "cfg", patch);
  tracker t;
  ASSERT_EQ(run(dir.str(), t), "");

  // The next build changes blob 3; of the others, blob 1's stored copy is damaged.
  std::string changed = encodeBlte(noise(30000, 999));
  patch[3] = {"b3", changed};
  servePatch(srv, "cfg2", patch);
  std::string a1 = slurp(data("data.001"));
  size_t at1 = 30 + blobs[0].size() + 30 + 500;
  a1[at1] ^= 1;
  plant(data("data.001"), a1);
  std::vector<int> before;
  for (auto& b : blobs) before.push_back(srv.requests(blobPath(b)));
  tracker next;
  for (auto& p : patch) next.total += int64_t(p.blob.size());
  said.clear();
  EXPECT_EQ(run(dir.str(), next), "");
  for (size_t i : {0u, 2u, 4u}) EXPECT_EQ(srv.requests(blobPath(blobs[i])), before[i]) << i;
  EXPECT_EQ(srv.requests(blobPath(blobs[1])), before[1] + 1);
  EXPECT_EQ(srv.requests(blobPath(changed)), 1);
  // What was held shows as done; the rest was fetched.
  EXPECT_EQ(next.total - next.held, int64_t(blobs[1].size() + changed.size()));
  EXPECT_EQ(next.done, next.total);
  EXPECT_EQ(slurp(data("data.002")), archiveOf({blobs[1], changed}, 2));
  EXPECT_EQ(said, (std::vector<std::string>{"Downloading b1", "Downloading b3", "Installing the update..."}));
}

// The space needed is worked out from the declared sizes before a blob is requested, so none of
// them has to exist on the server.
TEST_F(Update, AShortfallOfFreeSpaceFailsBeforeTheFirstBlob) {
  makeClient(dir, oldKey);
  // Declared sizes far beyond any test machine's disk; nothing is served.
  std::string list;
  // 600 blobs of 4000000000 bytes add up to 2.4 million million bytes, hence the 2400 that the
  // message must start its figure with.
  for (int i = 0; i < 600; ++i) {
    std::string E = md5sum("blob " + std::to_string(i));
    list += std::string(list.empty() ? "" : ",") + R"({"ekey":")" + E + R"(","size":4000000000,"name":"n)" +
            std::to_string(i) + R"(","sha256":")" + std::string(64, '0') + "\"}";
  }
  std::string B = md5sum("cfg");
  srv.set("/tpr/wow/config/" + B.substr(0, 2) + "/" + B.substr(2, 2) + "/" + B, reply{200, "", "cfg"});
  serveManifest(srv, R"({"build":")" + B + R"(","build_sha256":")" + sha256sum("cfg") + R"(","blobs":[)" + list + "]}");
  tracker t;
  std::string msg = run(dir.str(), t);
  // rfind with position 0 tests for a prefix. The rest of the message depends on the free space of
  // the machine and is left open.
  EXPECT_EQ(msg.rfind("not enough free space for the update on the client's drive: it needs 2400", 0), 0u) << msg;
  // Not even the first "Downloading" line was said, so the check comes before the downloads.
  EXPECT_EQ(said, std::vector<std::string>{});
}

// A server that serves two requests at once and turns away or resets any
// more: the update adapts its connections and completes, each blob fetched
// once.
TEST_F(Update, AServerThatTakesTwoConnectionsAtOnceStillGetsTheWholeUpdate) {
  std::vector<std::string> blobs;
  std::vector<patchBlob> patch;
  for (int i = 0; i < 24; ++i) {
    blobs.push_back(encodeBlte(noise(blteChunkSize + 4096 * size_t(i), unsigned(i + 300))));
    patch.push_back({std::string("b").append(std::to_string(i)), blobs.back()});
  }
  struct {
    const char* name;
    std::function<reply(int)> overflow;
    bool waits;  // the first turned-away request asks for a second's rest
  } cases[] = {
      {"503 with Retry-After", [](int n) { return reply{.status = 503, .headers = n == 1 ? "Retry-After: 1\r\n" : ""}; },
       true},
      {"429", [](int) { return reply{429}; }, false},
      {"reset without an answer", [](int) { return reply{.drop = true}; }, false},
  };
  for (auto& c : cases) {
    testServer s2;
    server = s2.url();
    tempDir d;
    makeClient(d, oldKey);
    servePatch(s2, "cfg", patch);
    s2.limitConnections(2, c.overflow);
    // The first answers wait until a request was turned away, so that the
    // limit is met however the machine schedules the connections.
    for (auto& b : blobs)
      s2.set(blobPath(b), [&s2, b](int) {
        for (int i = 0; i < 1000 && s2.overflowed() == 0; ++i) std::this_thread::sleep_for(10ms);
        return reply{200, "", b};
      });
    tracker t;
    for (auto& b : blobs) t.total += int64_t(b.size());
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(run(d.str(), t), "") << c.name;
    EXPECT_GT(s2.overflowed(), 0) << c.name << ": the limit was never reached";
    if (c.waits) {
      EXPECT_GE(std::chrono::steady_clock::now() - began, 1s) << c.name;
    }
    EXPECT_TRUE(slurp(d.at("Data", "data", "data.001")) == archiveOf(blobs, 1)) << c.name;
    EXPECT_EQ(t.done, t.total) << c.name;
    for (auto& b : blobs) EXPECT_EQ(s2.requests(blobPath(b)), 1) << c.name;
  }
}

// A server that serves two at a time and turns a third away with 503 and
// Retry-After: after the first turned-away requests the pool stays at two,
// and tries a third again only after a quiet stretch (10 s, longer than
// this update), so no request is turned away once the first blobs are
// under way; and a Retry-After holds the refused blob, not the two
// connections that work.
TEST_F(Update, ABusyServerIsAskedForMoreOnlyAfterAQuietStretch) {
  std::vector<std::string> blobs;
  std::vector<patchBlob> patch;
  for (int i = 0; i < 16; ++i) {
    blobs.push_back(encodeBlte(noise(40000, unsigned(i + 700))));
    patch.push_back({std::string("b").append(std::to_string(i)), blobs.back()});
  }
  testServer s2;
  server = s2.url();
  tempDir d;
  makeClient(d, oldKey);
  servePatch(s2, "cfg", patch);
  std::atomic<int> started{0}, lateRefusals{0};
  s2.limitConnections(2, [&](int) {
    // Turned away after more than the first few blobs had begun: a probe
    // too soon.
    if (started > 4) ++lateRefusals;
    return reply{.status = 503, .headers = "Retry-After: 1\r\n"};
  });
  s2.paceAnswers(400 * 1000);  // a tenth of a second a blob
  for (auto& b : blobs)
    s2.set(blobPath(b), [&started, b](int) {
      ++started;
      return reply{200, "", b};
    });
  tracker t;
  for (auto& b : blobs) t.total += int64_t(b.size());
  tempDir logs;
  std::string log = logOf(logs, [&] { EXPECT_EQ(run(d.str(), t), ""); });
  EXPECT_GT(s2.overflowed(), 0) << "the limit was never reached";
  EXPECT_EQ(lateRefusals, 0) << "of " << s2.overflowed() << " turned away";
  // Each turned-away request and what it led to, for support.
  EXPECT_NE(log.find("Z request failed: " + s2.url() + "/tpr/wow/data/"), std::string::npos) << log;
  EXPECT_NE(log.find(": 503 Service Unavailable (attempt 1 of 3)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Z busy server: fewer connections, now 2, waiting 1000 ms as asked\n"), std::string::npos) << log;
  EXPECT_NE(log.find("at a connection that stays; the attempt does not count\n"), std::string::npos) << log;
  EXPECT_TRUE(slurp(d.at("Data", "data", "data.001")) == archiveOf(blobs, 1));
  EXPECT_EQ(t.done, t.total);
}

// Paused, no byte arrives and the line says so with its figures; resumed,
// the blob goes on from its proven bytes with a range request.
TEST_F(Update, APausedDownloadHoldsNoRequestAndGoesOnFromItsProvenBytes) {
  const std::string blob = encodeBlte(noise(2 << 20, 901), true);  // cut as publish cuts
  testServer s2;
  server = s2.url();
  tempDir d;
  makeClient(d, oldKey);
  servePatch(s2, "cfg", {{"Big", blob}});
  reply r{200, "", blob};
  r.ranges = true;
  r.etag = "\"v1\"";
  s2.set(blobPath(blob), r);
  const int64_t pace = 2 * 1000 * 1000;
  s2.paceAnswers(pace);
  std::atomic<bool> paused{false};
  auto saved = downloadsPaused;
  downloadsPaused = [&] { return paused.load(); };
  int64_t atPause = 0, after1s = 0, after2s = 0;
  std::thread player([&] {
    for (int k = 0; k < 3000 && s2.bytesSent(blobPath(blob)) < 600000; ++k) std::this_thread::sleep_for(10ms);
    atPause = s2.bytesSent(blobPath(blob));
    paused = true;
    std::this_thread::sleep_for(1s);
    after1s = s2.bytesSent(blobPath(blob));
    std::this_thread::sleep_for(1s);
    after2s = s2.bytesSent(blobPath(blob));
    paused = false;
  });
  progressCapture shown;
  tracker t;
  t.total = int64_t(blob.size());
  std::string result = run(d.str(), t);
  player.join();
  downloadsPaused = saved;
  ASSERT_EQ(result, "");
  EXPECT_GT(atPause, 0);
  EXPECT_EQ(after2s, after1s) << "bytes arrived more than a second after the pause";
  EXPECT_LT(after1s, int64_t(blob.size()));
  // What arrived before the pause is not fetched again, but for the chunk
  // that was not yet whole, and what was still in the socket (the server
  // sends a twentieth of a second at once).
  EXPECT_EQ(s2.requests(blobPath(blob)), 2);
  const std::string resumed = s2.lastRequest(blobPath(blob));
  EXPECT_NE(resumed.find("If-Range: \"v1\""), std::string::npos);
  size_t at = resumed.find("Range: bytes=");
  ASSERT_NE(at, std::string::npos);
  int64_t from = std::stoll(resumed.substr(at + 13));
  EXPECT_LE(after1s - from, int64_t(chunkMaxSize) + pace / 20) << "sent before the pause " << after1s;
  // "Paused  •  0.6 / 2.1 MB": the figures stay, without a time left.
  bool pausedShown = false;
  for (auto& [line, pct] : shown.lines)
    if (line.rfind("Paused", 0) == 0) {
      pausedShown = true;
      EXPECT_GT(pct, 0) << line;
      EXPECT_NE(line.find(" MB"), std::string::npos) << line;
      EXPECT_EQ(line.find("left"), std::string::npos) << line;
    }
  EXPECT_TRUE(pausedShown);
  EXPECT_TRUE(slurp(d.at("Data", "data", "data.001")) == archiveOf({blob}, 1));
  EXPECT_EQ(t.done, t.total);
}

// A server that answers no blob request at all: fewer connections, down to
// one, and then the first blob's three attempts, not a loop.
TEST_F(Update, BlobsThatNeverGetAnAnswerFailWithTheFirstAfterABoundedNumberOfRequests) {
  makeClient(dir, oldKey);
  std::vector<std::string> blobs;
  std::vector<patchBlob> patch;
  for (int i = 0; i < 20; ++i) {
    blobs.push_back(blteBlob(noise(3000, unsigned(i + 400))));
    patch.push_back({std::string("b").append(std::to_string(i)), blobs.back()});
  }
  servePatch(srv, "cfg", patch);
  for (auto& b : blobs) srv.set(blobPath(b), reply{.drop = true});
  tracker t;
  std::string msg = run(dir.str(), t);
  EXPECT_EQ(msg.rfind(std::string("cannot download ").append(blobPath(blobs[0])) + ": ", 0), 0u) << msg;
  EXPECT_NE(msg.find(" (is the server up?)"), std::string::npos) << msg;
  int asked = 0;
  for (auto& b : blobs) asked += srv.requests(blobPath(b));
  // Each lowering of the connections costs one unanswered request at most.
  EXPECT_LE(asked, int(parallelDownloads) - 1 + 3 * int(parallelDownloads)) << asked;
  EXPECT_FALSE(exists(dir.at("Data", "data", "data.001")));
}

#ifndef _WIN32
// A disk area that fails under an archive the client already holds: its blobs
// count as missing and come again, in an update to a new build and in a
// repair of the current one.
TEST_F(Update, AHeldBlobWhoseArchiveCannotBeReadIsFetchedAgain) {
  for (bool repair : {false, true}) {
    testServer s2;
    server = s2.url();
    tempDir d;
    makeClient(d, oldKey);
    std::vector<std::string> blobs;
    std::vector<patchBlob> patch;
    for (int i = 0; i < 3; ++i) {
      blobs.push_back(encodeBlte(noise(20000 + size_t(i), unsigned(i + 500))));
      patch.push_back({std::string("b").append(std::to_string(i)), blobs.back()});
    }
    servePatch(s2, "cfg", patch);
    ASSERT_EQ(failureOf([&] { prepare(d.str(), true); }), "");
    if (!repair) servePatch(s2, "cfg2", patch);  // the next build keeps every blob
    int failedBefore = readFault::failed();
    {
      readFault fault(d.at("Data", "data", "data.001"));
      EXPECT_EQ(failureOf([&] { prepare(d.str(), true, false, nullptr, repair); }), "") << "repair " << repair;
    }
    EXPECT_GT(readFault::failed(), failedBefore) << "repair " << repair;
    for (auto& b : blobs) EXPECT_EQ(s2.requests(blobPath(b)), 2) << "repair " << repair;
    EXPECT_TRUE(slurp(d.at("Data", "data", "data.002")) == archiveOf(blobs, 2)) << "repair " << repair;
  }
}
#endif

}  // namespace yd

namespace yd {
using namespace yd::testing;

// A realm without a key may carry members of its own making under the names
// the signed form uses, and an exe_size its tools got wrong: none of that
// refuses the build. Under a key the same manifests stay refused.
TEST_F(Update, AnUnsignedManifestIgnoresAddedMembersOfOtherTypesAndBoundsNoDownload) {
  makeClient(dir, oldKey);
  const std::string exe = "MZ twenty-two bytes!!!";
  // The manifest below declares 23 bytes, one more than this. The assertion keeps that gap at
  // exactly one if the text is ever edited.
  ASSERT_EQ(exe.size(), 22u);
  srv.set("/launcher/Wow-64_Custom.exe", reply{200, "", exe});
  const std::string exeMembers =
      R"(,"exe":"/launcher/Wow-64_Custom.exe","exe_md5":")" + md5sum(exe) + R"(","exe_size":23)";
  const std::string blob = blteBlob("content");
  // Each member has a name that the signed form uses but a type that it doesn't accept.
  const std::pair<const char*, std::string> wrongTyped[] = {
      {"serial as text", R"(,"serial":"2024-05-r7")"},
      {"expires as text", R"(,"expires":"never")"},
      {"expires as fraction", R"(,"expires":1.5)"},
      {"exe_sha256 as number", R"(,"exe_sha256":7)"},
      {"launcher_sha256 as list", R"(,"launcher_sha256":["a"])"},
      {"launcher_size as text", R"(,"launcher_size":"12")"},
  };
  for (const auto& [name, member] : wrongTyped) {
    SCOPED_TRACE(name);
    servePatch(srv, "cfg", {{"c", blob}}, exeMembers + member);
    // Without a key these members are ignored and the wrong exe_size refuses nothing.
    manifestKey = "";
    // The first run fetches the executable, one byte shorter than exe_size says.
    EXPECT_EQ(failureOf([&] { prepare(dir.str(), false, false); }), "");
    EXPECT_EQ(slurp(dir.at("Wow-64_Custom.exe")), exe);
    EXPECT_EQ(said.back(), "Ready to play");
    // The same manifest is now read under a key, and the wrong type alone makes it fail.
    manifestKey = testPublicKey();
    EXPECT_NE(failureOf([&] { prepare(dir.str(), false, false); }).find("json: cannot unmarshal"), std::string::npos);
  }
  // One request over all the rounds: once the file is in place its MD5 matches, although exe_size
  // is still wrong.
  EXPECT_EQ(srv.requests("/launcher/Wow-64_Custom.exe"), 1);

  // With a key, the declared size still bounds the download.
  servePatch(srv, "cfg", {{"c", blob}}, exeMembers + R"(,"exe_sha256":")" + sha256sum(exe) + "\"");
  // The file on disk would match by its hash, so it has to go before the download and its size
  // limit come into play.
  removeFile(dir.at("Wow-64_Custom.exe"));
  EXPECT_EQ(failureOf([&] { prepare(dir.str(), false, false); }),
            "Wow-64_Custom.exe download is corrupt (the server declares 22 bytes, not 23 bytes)");
}

}  // namespace yd
