#include "core/base/paths.h"

#include <gtest/gtest.h>

namespace yd {

TEST(Paths, JoinUsesThePlatformSeparatorOnce) {
  std::string s(1, pathSeparator);
  EXPECT_EQ(join("root", "Data"), "root" + s + "Data");
  EXPECT_EQ(join("root" + s, "Data"), "root" + s + "Data");
  EXPECT_EQ(join("root", "Data", "data", "shmem"), "root" + s + "Data" + s + "data" + s + "shmem");
  EXPECT_EQ(join("", ".build.info"), ".build.info");
}

TEST(Paths, BaseAndDirName) {
  std::string s(1, pathSeparator);
  EXPECT_EQ(baseName("a" + s + "b" + s + "0300000012.idx"), "0300000012.idx");
  EXPECT_EQ(baseName("0300000012.idx"), "0300000012.idx");
  EXPECT_EQ(dirName("a" + s + "b" + s + "c"), "a" + s + "b");
  EXPECT_EQ(dirName("c"), "");
  EXPECT_EQ(dirName(s + "Launcher.exe"), s);
}

// The launcher at a drive's root looks for the game there, not in the drive's
// current folder, which "D:" would name.
TEST(Paths, DirNameKeepsTheRootOfADrive) {
  if (pathSeparator != '\\') GTEST_SKIP() << "drive letters are Windows paths";
  EXPECT_EQ(dirName("D:\\Launcher.exe"), "D:\\");
  EXPECT_EQ(dirName("D:\\Games\\Launcher.exe"), "D:\\Games");
  EXPECT_EQ(join(dirName("D:\\Launcher.exe"), "launcher.json"), "D:\\launcher.json");
}

}  // namespace yd
