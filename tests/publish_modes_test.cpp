// A web server reads the published tree as another user: whatever the
// operator's umask, every file and folder must be readable by everyone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/tools/publish.h"
#include "temp_dir.h"

namespace yd {
namespace {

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

}  // namespace
}  // namespace yd
