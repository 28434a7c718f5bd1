// A web server reads the published tree as another user: whatever the
// operator's umask, every file and folder must be readable by everyone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/tools/publish.h"
#include "failure_of.h"
#include "temp_dir.h"

namespace yd {
namespace {

using testing::failureOf;
using testing::plant;
using testing::tempDir;
namespace fs = std::filesystem;

mode_t modeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Each entry of the tree with a mode other than a web server needs.
std::vector<std::string> unservable(const std::string& root) {
  std::vector<std::string> bad;
  if (modeOf(root) != 0755) bad.push_back(".");
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(e.path(), root).generic_string();
    mode_t want = e.is_directory() || name.rfind(".exe") == name.size() - 4 ? 0755 : 0644;
    if (modeOf(e.path()) != want) bad.push_back(name + " " + std::to_string(modeOf(e.path())));
  }
  return bad;
}

struct umaskOf {
  mode_t old;
  explicit umaskOf(mode_t m) : old(::umask(m)) {}
  ~umaskOf() { ::umask(old); }
};

TEST(PublishModes, WritesATreeEveryoneCanReadWhateverTheUmask) {
  tempDir in, parent;
  plant(in.at("build.config"), "root = 00\n");
  plant(in.at("art.bin"), "art");
  plant(in.at("game.exe"), "MZ game");
  publishRequest q;
  q.out = parent.at("site");
  q.buildConfig = in.at("build.config");
  q.blobs = {{in.at("art.bin"), ""}};
  q.exe = in.at("game.exe");
  {
    umaskOf strict(077);
    publishResult r = publish(q);
    EXPECT_EQ(r.modesChanged, 0u) << "a new tree has nothing to mend";
  }
  EXPECT_EQ(unservable(q.out), std::vector<std::string>{});

  // A tree that an earlier tool left private is opened up, and said so;
  // no permission is taken away.
  fs::permissions(q.out, fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(fs::path(q.out) / "launcher" / "news.json", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  fs::permissions(fs::path(q.out) / "launcher" / "Wow-64_Custom.exe", fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(fs::path(q.out) / "launcher" / "status.json", fs::perms::others_write, fs::perm_options::add);
  {
    umaskOf strict(077);
    EXPECT_EQ(publish(q).modesChanged, 3u);
  }
  EXPECT_EQ(modeOf(fs::path(q.out) / "launcher" / "status.json"), 0646u);
  fs::permissions(fs::path(q.out) / "launcher" / "status.json", fs::perms::others_write, fs::perm_options::remove);
  EXPECT_EQ(unservable(q.out), std::vector<std::string>{});
}

// Whoever can write into the web root swaps a folder of the tree for a link
// to the folder of the realm's key, again and again, while publish opens up
// modes: nothing behind the link may change, the key least of all.
TEST(PublishModes, AFolderSwappedForALinkMeanwhileOpensUpNothingBehindIt) {
  tempDir in, parent, keys, holder;
  plant(in.at("build.config"), "root = 00\n");
  plant(in.at("game.exe"), "MZ game");
  publishRequest q;
  q.out = parent.at("site");
  q.buildConfig = in.at("build.config");
  q.exe = in.at("game.exe");
  publish(q);
  plant(keys.at("release.key"), "the realm's secret");
  ASSERT_EQ(::chmod(keys.at("release.key").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(keys.str().c_str(), 0700), 0);

  // launcher/x trades places with a link kept outside the tree. Its own
  // file of the key's name is private again before every swap, so that each
  // publish has modes to open up.
  const std::string x = join(q.out, "launcher", "x"), link = holder.at("x");
  plant(join(x, "release.key"), "decoy");
  ASSERT_EQ(::symlink(keys.str().c_str(), link.c_str()), 0);
  int real = ::open(x.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  if (::renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0) {
    ::close(real);
    GTEST_SKIP() << "this file system cannot exchange two names";
  }
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      ::fchmod(real, 0700);
      ::fchmodat(real, "release.key", 0600, 0);
      ::renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
  });
  for (int i = 0; i < 200; ++i) {
    std::string why = failureOf([&] { publish(q); });
    if (!why.empty()) {
      EXPECT_EQ(why, "launcher/x is a symbolic link: publish acts only on real folders and files inside " + q.out);
    }
  }
  stop = true;
  swapper.join();
  ::close(real);
  EXPECT_EQ(modeOf(keys.at("release.key")), 0600u);
  EXPECT_EQ(modeOf(keys.str()), 0700u);
}

}  // namespace
}  // namespace yd
