/*
 * Checks how the launcher puts its portal line into WTF/Config.wtf below a game folder. portalText
 * works on text alone: it returns whether the file needs writing and, if so, gives the new
 * content. setPortal applies this on disk, with the host taken from the global portal, and gives
 * up without throwing when the file or folder cannot be used.
 */
#include "core/storage/portal.h"

#include <gtest/gtest.h>

#include "core/base/build_settings.h"
#include "temp_dir.h"

namespace yd {
using namespace yd::testing;

TEST(Portal, RewritesOnlyWhatIsNeeded) {
  // A rewrite turns LF ends into CRLF and replaces each portal line, in either case of letters. An
  // appended line follows the file's own ending: "SET b" without a final break is followed by a
  // wanted line without one, though an empty file gets the break.
  const std::string want = "SET portal \"logon.example\"";
  struct {
    const char* name;
    std::string in;
    // False means the wanted line is already there, so LF ends stay as they are and out is not
    // looked at.
    bool write;
    std::string out;
  } cases[] = {
      {"empty file", "", true, want + "\r\n"},
      {"wanted line with space around, LF ends", "SET a \"1\"\n  " + want + "\t\nSET b \"2\"\n", false, ""},
      {"other host", "SET a \"1\"\nSET portal \"old.example\"\n", true, "SET a \"1\"\r\n" + want + "\r\n"},
      {"lower case", "set portal \"logon.example\"\r\n", true, want + "\r\n"},
      {"text after the quote", want + " # realm\r\n", true, want + "\r\n"},
      {"two portal lines", "SET portal \"a\"\nx\nSET PORTAL \"b\"", true, want + "\r\nx\r\n" + want},
      {"no portal line, no final break", "SET a \"1\"\nSET b \"2\"", true, "SET a \"1\"\r\nSET b \"2\"\r\n" + want},
      {"no portal line, final break", "SET a \"1\"\r\n", true, "SET a \"1\"\r\n" + want + "\r\n"},
      {"tab after set portal is not a portal line", "SET portal\t\"x\"\n", true, "SET portal\t\"x\"\r\n" + want + "\r\n"},
      {"set portals is not a portal line", "SET portals \"x\"", true, "SET portals \"x\"\r\n" + want},
      {"lone CR stays inside its line", "SET a \"1\"\rSET b\n", true, "SET a \"1\"\rSET b\r\n" + want + "\r\n"},
      {"unicode space around the wanted line", "\u3000" + want + "\u00a0\n", false, ""},
  };
  for (auto& c : cases) {
    std::string out;
    EXPECT_EQ(portalText(c.in, want, out), c.write) << c.name;
    if (c.write) {
      EXPECT_EQ(out, c.out) << c.name;
    }
  }
}

TEST(Portal, CreatesTheFolderAndFile) {
  tempDir d;
  // Has to be set before setPortal runs, which builds the line from it.
  portal = "logon.yarrowdune.test";
  setPortal(d.str());
  EXPECT_EQ(slurp(d.at("WTF", "Config.wtf")), "SET portal \"logon.yarrowdune.test\"\r\n");
  // A second run finds the line and writes nothing (the file keeps LF ends).
  plant(d.at("WTF", "Config.wtf"), "SET portal \"logon.yarrowdune.test\"\n");
  setPortal(d.str());
  EXPECT_EQ(slurp(d.at("WTF", "Config.wtf")), "SET portal \"logon.yarrowdune.test\"\n");
}

TEST(Portal, UnreadableConfigIsLeftAlone) {
  tempDir d;
  // A folder where the file should be cannot be read; nothing is created.
  std::filesystem::create_directories(d.at("WTF", "Config.wtf"));
  setPortal(d.str());
  EXPECT_TRUE(std::filesystem::is_directory(d.at("WTF", "Config.wtf")));
  // A file where the WTF folder should be: no folder can be made, no failure.
  tempDir e;
  plant(e.at("WTF"), "not a folder");
  setPortal(e.str());
  EXPECT_EQ(slurp(e.at("WTF")), "not a folder");
}

}  // namespace yd
