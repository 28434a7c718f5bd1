/*
 * Publishes small signed builds into a temporary tree, prunes it and compares the files before and
 * after. pruneTree keeps what the newest builds in launcher/history and the current manifest refer
 * to, and removes the other builds' blobs, configs and history entries. The realm fixture gives
 * its builds one shared blob and one of their own, so the tests can tell a file still in use from
 * one that is free to go. When the history is too short or cannot be read, the tree must stay
 * untouched.
 */
#include "core/tools/prune.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/base/failure.h"
#include "core/server/signed_manifest.h"
#include "core/tools/publish.h"
#include "failure_of.h"
#include "signing_keys.h"
#include "temp_dir.h"

namespace yd {
namespace {

using testing::failureOf;
using testing::plant;
using testing::slurp;
using testing::tempDir;

// Maps each file's path, with forward slashes, to its content, so comparing two maps reveals a
// file added, removed or changed. Folders are left out, so one that is empty makes no difference.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).generic_string()] = slurp(e.path().string());
  return out;
}

// Spreads files over two folder levels taken from the key: "abcdef" lies at folder/ab/cd/abcdef.
std::string keyed(const std::string& folder, const std::string& key) {
  return folder + "/" + key.substr(0, 2) + "/" + key.substr(2, 2) + "/" + key;
}

// Every file a client fetches for one build.
std::vector<std::string> filesOf(const publishResult& r) {
  std::vector<std::string> files = {keyed("tpr/wow/config", r.build)};
  for (const publishedBlob& b : r.blobs) files.push_back(keyed("tpr/wow/data", b.ekey));
  return files;
}

// A realm with four signed builds: each has a blob of its own and shares
// "common.bin" with the others.
struct realm {
  tempDir in, out;
  std::vector<publishResult> builds;
  realm(int count = 4) {
    plant(in.at("game.exe"), "MZ game");
    plant(in.at("common.bin"), std::string(5000, 'c'));
    for (int n = 1; n <= count; ++n) publishBuild(n);
  }
  void publishBuild(int n) {
    plant(in.at("build.config"), "root = build " + std::to_string(n) + "\n");
    // Size and content both depend on n, so no two builds share this blob: build 2 gets 40000
    // times '2' and "end", 40003 bytes.
    plant(in.at("own.bin"), std::string(size_t(20000 * n), char('0' + n)) + "end");
    publishRequest q;
    q.out = out.str();
    q.buildConfig = in.at("build.config");
    // The order matters: the tests take blobs[1] for the build's own blob.
    q.blobs = {{in.at("common.bin"), ""}, {in.at("own.bin"), ""}};
    q.exe = in.at("game.exe");
    q.signingKey = testing::testSecretKey;
    builds.push_back(publish(q));
  }
};

TEST(Prune, KeepsEveryFileOfTheLastBuildsAndRemovesTheRest) {
  realm r;
  auto before = tree(r.out.str());
  EXPECT_EQ(slurp(r.out.at("launcher", "history", "4.signed")), slurp(r.out.at("launcher", "manifest.signed")))
      << "the history keeps the signed manifest exactly as published";

  pruneOutcome dry = pruneTree(r.out.str(), 2, /*dryRun=*/true);
  EXPECT_EQ(tree(r.out.str()), before) << "a dry run removes nothing";

  pruneOutcome o = pruneTree(r.out.str(), 2, false);
  EXPECT_EQ(o.kept, (std::vector<int64_t>{4, 3}));
  auto after = tree(r.out.str());
  // Indexes count from 0, so these are builds 3 and 4. Their files include the shared blob, which
  // must survive although the removed builds used it as well.
  for (int n : {2, 3})
    for (const std::string& f : filesOf(r.builds[size_t(n)])) EXPECT_EQ(after.count(f), 1u) << f;

  // Builds 1 and 2: their own blob, their config and their history entry.
  std::vector<std::string> gone;
  uint64_t freed = 0;
  for (int n : {0, 1}) {
    gone.push_back(keyed("tpr/wow/data", r.builds[size_t(n)].blobs[1].ekey));
    gone.push_back(keyed("tpr/wow/config", r.builds[size_t(n)].build));
    gone.push_back("launcher/history/" + std::to_string(n + 1) + ".signed");
  }
  // Both sides are sorted because the order in which files are removed is not part of the check.
  std::sort(gone.begin(), gone.end());
  std::vector<std::string> removed, wouldRemove;
  for (auto& f : o.removed) removed.push_back(f.path);
  for (auto& f : dry.removed) wouldRemove.push_back(f.path);
  std::sort(removed.begin(), removed.end());
  std::sort(wouldRemove.begin(), wouldRemove.end());
  EXPECT_EQ(removed, gone);
  EXPECT_EQ(wouldRemove, gone);
  for (const std::string& f : gone) {
    EXPECT_EQ(after.count(f), 0u) << f;
    // The sizes come from the earlier snapshot, as the files themselves are gone by now.
    freed += before[f].size();
  }
  EXPECT_EQ(o.freed, freed);
  EXPECT_EQ(dry.freed, freed);
  EXPECT_EQ(after.size(), before.size() - gone.size()) << "nothing else goes: executables, news, cache";
  std::printf("prune --keep 2 of 4 builds freed %llu bytes\n", (unsigned long long)o.freed);

  // Pruned again, nothing is left to remove; the next build publishes as before.
  EXPECT_TRUE(pruneTree(r.out.str(), 2, false).removed.empty());
  r.publishBuild(5);
  EXPECT_EQ(r.builds.back().serial, 5);
}

TEST(Prune, RemovesNothingWhileTheHistoryIsShorterThanTheBuildsToKeep) {
  // Builds published before the tree kept a history may be among the last N.
  realm r(3);
  // No manifest in the history names this blob, so a prune that went ahead would take it for
  // unused.
  plant(r.out.at("tpr", "wow", "data", "ab", "cd", "abcd0000000000000000000000000000"), "an older build's blob");
  // Leaves two entries where three builds are to be kept, so the oldest build to keep cannot be
  // looked up.
  std::filesystem::remove(r.out.at("launcher", "history", "1.signed"));
  auto before = tree(r.out.str());
  pruneOutcome o = pruneTree(r.out.str(), 3, false);
  EXPECT_TRUE(o.removed.empty());
  EXPECT_NE(o.note.find("launcher/history holds 2 of the 3 builds to keep"), std::string::npos) << o.note;
  EXPECT_EQ(tree(r.out.str()), before);
}

TEST(Prune, AlwaysKeepsTheCurrentBuildAndLeavesForeignFiles) {
  realm r(3);
  // A history entry with a higher serial than the current manifest's (a
  // realm that started its serials again): the current build stays.
  std::filesystem::copy_file(r.out.at("launcher", "history", "1.signed"), r.out.at("launcher", "history", "9.signed"));
  plant(r.out.at("tpr", "wow", "data", "README.txt"), "the operator's notes");
  plant(r.out.at("tpr", "wow", "data", "ab", "cd", "not-a-key"), "x");
  // With one build to keep, the history's highest serial, 9, selects the copy of build 1, and the
  // current manifest adds build 3. Only build 2 falls out, which the last check confirms by its
  // own blob.
  pruneTree(r.out.str(), 1, false);
  auto after = tree(r.out.str());
  for (const std::string& f : filesOf(r.builds[2])) EXPECT_EQ(after.count(f), 1u) << f;
  for (const std::string& f : filesOf(r.builds[0])) EXPECT_EQ(after.count(f), 1u) << f;
  EXPECT_EQ(after.count("tpr/wow/data/README.txt"), 1u);
  EXPECT_EQ(after.count("tpr/wow/data/ab/cd/not-a-key"), 1u);
  EXPECT_EQ(after.count(keyed("tpr/wow/data", r.builds[1].blobs[1].ekey)), 0u);
}

TEST(Prune, RefusesATreeItCannotRead) {
  tempDir out;
  EXPECT_EQ(failureOf([&] { pruneTree(out.str(), 2, false); }),
            out.str() + " holds no published build (no launcher/manifest.json)");
  realm r(2);
  // The first line looks like a signed manifest, but blobs is a number instead of a list. Nobody
  // can tell which files such an entry needs, so pruning has to stop before the first removal,
  // even though just one build is to be kept.
  plant(r.out.at("launcher", "history", "1.signed"), "yarrowdune signed manifest 1\nkey x\n\n{\"blobs\": 7}");
  auto before = tree(r.out.str());
  EXPECT_NE(failureOf([&] { pruneTree(r.out.str(), 1, false); }).find("cannot read the manifest"), std::string::npos);
  EXPECT_EQ(tree(r.out.str()), before);
}

}  // namespace
}  // namespace yd
