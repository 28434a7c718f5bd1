/*
 * Checks how the active build is read from a .build.info file and how a build config is found on
 * disk. Each test plants files in a temporary folder of its own and passes that folder to the code
 * as the game folder. A failed read must throw a failure with an exact text, while a missing
 * config is just false.
 */
#include "core/storage/build_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/failure.h"
#include "temp_dir.h"

namespace yd {
namespace {
using namespace yd::testing;

const std::string header = "Branch!STRING:0|Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16|Version!STRING:0\n";
const std::string noActive = "no active build in .build.info";
const std::string unexpected = "unexpected .build.info";

struct buildInfoCase {
  const char* what;
  std::string file;
  std::string keyOrMessage;  // the build key, or the failure's text
  std::string version;       // empty when reading must fail
};

// Columns are found by the name before the "!", so "Build Keys!H" is not taken for "Build Key". A
// row counts as active only if its field is exactly 1, which rules out " 1" and "11", and only if
// it reaches the needed columns: "eu|1|aaa" has no version, so the next active row is used. A
// missing column fails with a different text than a missing active row.
TEST(BuildInfo, ReadsTheFirstActiveRowOrSaysWhyNot) {
  const buildInfoCase cases[] = {
      {"one active row", header + "eu|1|aaa|ccc|7.3.5.26972\n", "aaa", "7.3.5.26972"},
      {"no final line break", header + "eu|1|aaa|ccc|7.3.5.26972", "aaa", "7.3.5.26972"},
      {"CRLF line ends",
       "Branch!STRING:0|Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16|Version!STRING:0\r\neu|1|aaa|ccc|7.3.5.26972\r\n",
       "aaa", "7.3.5.26972"},
      {"first of several active rows", header + "eu|0|zzz|c|1\neu|1|aaa|c|2\nus|1|bbb|c|3\n", "aaa", "2"},
      {"spaces kept", header + "eu|1| aaa |c| 7.3.5 \n", " aaa ", " 7.3.5 "},
      {"columns in any order", "Version!S|Build Key!H|Active!D\n7.3.5|kkk|1\n", "kkk", "7.3.5"},
      {"first of two Version columns", "Active!D|Build Key!H|Version!A|Version!B\n1|k|first|second\n", "k", "first"},
      {"a longer name does not match", "Active!D|Build Keys!H|Build Key!H|Versions!V|Version!V\n1|x|k|y|v\n", "k", "v"},
      {"a short row is passed over", header + "eu|1|aaa\neu|1|bbb|c|v\n", "bbb", "v"},
      {"header alone", header, noActive, ""},
      {"inactive rows only", header + "eu|0|aaa|c|v\neu| 1|bbb|c|v\neu|11|ccc|c|v\n", noActive, ""},
      {"active row too short", header + "eu|1|aaa|c\n", noActive, ""},
      {"no Version column", "Active!D|Build Key!H\n1|k\n", unexpected, ""},
      {"name without its \"!\"", "Active|Build Key!H|Version!V\n1|k|v\n", unexpected, ""},
      {"empty file", "", unexpected, ""},
  };
  for (const buildInfoCase& c : cases) {
    tempDir d;
    plant(d.at(".build.info"), c.file);
    try {
      buildInfo info = readBuildInfo(d.str());
      EXPECT_EQ(info.buildKey, c.keyOrMessage) << c.what;
      EXPECT_EQ(info.version, c.version) << c.what;
      // The raw text keeps every byte of the file, including the carriage returns that parsing
      // ignores.
      EXPECT_EQ(info.raw, c.file) << c.what;
      // Reached only when the read succeeded, so an empty version here means the case should have
      // thrown.
      EXPECT_FALSE(c.version.empty()) << c.what << ": read where a failure was expected";
    } catch (const failure& f) {
      EXPECT_TRUE(c.version.empty()) << c.what << ": " << f.what();
      EXPECT_EQ(f.what(), c.keyOrMessage) << c.what;
    }
  }
}

TEST(BuildInfo, ReportsAFolderWithoutAReadableBuildInfo) {
  tempDir d;
  std::filesystem::create_directory(d.at("nested"));
  // A folder with the file's name exists but cannot be read as a file; it must give the same
  // message as no .build.info at all.
  std::filesystem::create_directory(d.at("nested", ".build.info"));
  for (const std::string& root : {d.str(), d.at("nested")}) {
    try {
      readBuildInfo(root);
      ADD_FAILURE() << "read a .build.info in " << root;
    } catch (const failure& f) {
      EXPECT_STREQ(f.what(), "no .build.info here: put Launcher.exe in the World of Warcraft folder");
    }
  }
}

TEST(BuildInfo, ConfigExistsWhenAFileOrFolderStandsAtItsPath) {
  tempDir d;
  const std::string fileKey = "0123456789abcdef0123456789abcdef";
  const std::string folderKey = "fedcba9876543210fedcba9876543210";
  // A config lies under two folder levels taken from its key: 0123... is at Data/config/01/23/
  // followed by the whole key.
  plant(d.at("Data", "config", "01", "23", fileKey), "config");
  std::filesystem::create_directories(d.at("Data", "config", "fe", "dc", folderKey));
  EXPECT_TRUE(configExists(d.str(), fileKey));
  EXPECT_TRUE(configExists(d.str(), folderKey));
  // Differs from fileKey in the last digit only, so the folders 01/23 exist and just the final
  // name is missing.
  EXPECT_FALSE(configExists(d.str(), "0123456789abcdef0123456789abcdee"));
  EXPECT_FALSE(configExists(d.at("nowhere"), fileKey));
  // Too short for the second folder level; the answer must be false even though Data/config/01
  // exists.
  EXPECT_FALSE(configExists(d.str(), "01"));
}

}  // namespace
}  // namespace yd
