// Whoever can write into the web root can plant links in the patch server
// tree; the operator's tools, often run as root, must then act on nothing
// behind them. Each link leads into a second temporary folder that stands
// for the rest of the machine (with a private key in it); it must come out of
// every case as it went in, bytes and modes alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "core/tools/keys_publish.h"
#include "core/tools/prune.h"
#include "core/tools/publish.h"
#include "core/tools/refresh.h"
#include "failure_of.h"
#include "make_link.h"
#include "platform/tree_dir.h"
#include "signing_keys.h"
#include "temp_dir.h"

namespace yd {
namespace {

using testing::failureOf;
using testing::plant;
using testing::tempDir;
namespace fs = std::filesystem;

// Every entry under `dir` with its bytes (files) and permissions, links not followed.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  out["."] = std::to_string(int(fs::status(dir).permissions()));
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(e.path(), dir).generic_string();
    std::string perms = std::to_string(int(fs::symlink_status(e.path()).permissions()));
    out[name] = e.is_regular_file() ? perms + " " + testing::slurp(e.path().string()) : perms;
  }
  return out;
}

// A signed realm of two builds and a keys document, the next build's new
// blob already known, and the rest of the machine beside it.
struct realm {
  tempDir in, site, outside;
  std::string nextBlobKey;

  realm() {
    plant(in.at("game.exe"), "MZ game");
    plant(in.at("next.bin"), std::string(3000, 'n'));
    publishBuild(1);
    publishBuild(2);
    keysRequest k;
    k.out = site.str();
    k.rootKey = testing::testSecretKey;
    k.releases = {testing::testPublicKey()};
    publishKeys(k);
    // The blob the next build adds, learnt from a tree of its own: its
    // folder is where a link makes a difference.
    tempDir scratch;
    nextBlobKey = publishBlobFile(in.at("next.bin"), treeFolder::openRoot(scratch.str(), "publish")).ekey;
    plant(join(outside.str(), "release.key"), "the realm's secret");
    fs::permissions(join(outside.str(), "release.key"), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
  }
  publishRequest request(int build) const {
    plant(in.at("build.config"), "root = build " + std::to_string(build) + "\n");
    plant(in.at("own.bin"), std::string(size_t(4000 + build), char('a' + build)));
    publishRequest q;
    q.out = site.str();
    q.buildConfig = in.at("build.config");
    q.blobs = {{in.at("own.bin"), ""}};
    if (build > 2) q.blobs.push_back({in.at("next.bin"), ""});
    q.exe = in.at("game.exe");
    q.signingKey = testing::testSecretKey;
    return q;
  }
  void publishBuild(int build) { publish(request(build)); }

  // Replaces `rel` in the tree by a link to a folder or file outside: the
  // real one moved there, or a new folder holding a file of a blob's name.
  // False when the platform cannot make the link.
  bool linkOut(const std::string& rel) {
    fs::path inside = fs::path(site.str()) / fs::path(rel).make_preferred();
    fs::path there = fs::path(outside.str()) / fs::path(rel).filename();
    if (fs::exists(inside)) {
      fs::rename(inside, there);
    } else {
      plant((there / nextBlobKey.substr(2, 2) / nextBlobKey).string(), "not a blob, someone's file");
    }
    return testing::makeLink(there, inside);
  }
};

// Whether the platform shows `path` as a link. wine shows a link of the
// system beneath it to a folder as a reparse point, but a link to a file as
// the plain file: that is neither refused nor followed by a write, which
// replaces the link itself.
bool shownAsLink(const std::string& path) {
#ifdef _WIN32
  DWORD a = GetFileAttributesW(fs::path(path).wstring().c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  (void)path;
  return true;
#endif
}

void runTool(realm& r, const std::string& tool) {
  if (tool == "publish") publish(r.request(3));
  if (tool == "refresh") refreshPublished(r.request(3));
  if (tool == "prune") pruneTree(r.site.str(), 1, false);
  if (tool == "keys") {
    keysRequest k;
    k.out = r.site.str();
    k.rootKey = testing::testSecretKey;
    k.releases = {testing::testPublicKey()};
    publishKeys(k);
  }
}

TEST(TreeLinks, NoToolActsThroughALinkInTheTree) {
  struct place {
    std::string rel;                 // "" stands for the next blob's folder in tpr/wow/data
    std::set<std::string> refusing;  // the tools that act there; the others go on untouched
  };
  const place places[] = {
      {"", {"publish", "prune"}},
      {"tpr/wow/config", {"publish", "prune"}},  // walked by prune after the blobs
      {"launcher", {"publish", "refresh", "prune", "keys"}},
      {"launcher/history", {"publish", "prune"}},
      {"launcher/manifest.signed", {"publish", "refresh", "prune"}},
      {"launcher/keys.signed", {"publish", "keys"}},
  };
  for (const place& p : places) {
    for (const std::string tool : {"publish", "refresh", "prune", "keys"}) {
      realm r;
      std::string rel = p.rel.empty() ? "tpr/wow/data/" + r.nextBlobKey.substr(0, 2) : p.rel;
      if (!r.linkOut(rel)) GTEST_SKIP() << "this platform cannot make symbolic links here";
      auto before = snapshot(r.outside.str()), tree = snapshot(r.site.str());
      std::string why = failureOf([&] { runTool(r, tool); });
      if (p.refusing.count(tool) && shownAsLink(r.site.str() + "/" + rel)) {
        EXPECT_EQ(why.rfind(rel + " is a", 0), 0u) << tool << ", " << rel << ": " << why;
        EXPECT_NE(why.find("link"), std::string::npos) << why;
        if (tool == "prune") {
          EXPECT_EQ(snapshot(r.site.str()), tree) << "prune refuses before it removes anything";
        }
        EXPECT_NE(why.find((tool == "refresh" ? "publish" : tool) + " acts only on real folders and files inside " +
                           r.site.str()),
                  std::string::npos)
            << why;
      } else if (!p.refusing.count(tool)) {
        EXPECT_EQ(why, "") << tool << ", " << rel;
      }
      EXPECT_EQ(snapshot(r.outside.str()), before) << tool << ", " << rel;
    }
  }
}

TEST(TreeLinks, TheRootMayLieBehindALinkButNotBeOne) {
  tempDir tree, elsewhere;
  plant(join(tree.str(), "launcher", "news.json"), "[]");
  fs::path above = fs::path(elsewhere.str()) / "srv";
  if (!testing::makeLink(tree.str(), above)) GTEST_SKIP() << "this platform cannot make symbolic links here";
  // The operator chose the path: links above the root are theirs.
  std::string news;
  EXPECT_TRUE(treeFolder::openRoot((above / "launcher").string(), "publish").read("news.json", news));
  EXPECT_EQ(news, "[]");
  std::string why = failureOf([&] { treeFolder::openRoot(above.string(), "publish"); });
  EXPECT_EQ(why.rfind(above.string() + " is a", 0), 0u) << why;
  EXPECT_NE(why.find("link"), std::string::npos) << why;
}

}  // namespace
}  // namespace yd
