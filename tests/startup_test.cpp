/*
 * Checks how the launcher's start state is settled from its arguments and launcher.json, and how
 * that file and other JSON text are written. Each test that needs files gets a fresh temporary
 * folder, which stands for the executable's folder. Settings are planted there as raw text, or
 * written by the launcher's own functions, then read back through settle or the single readers.
 * Written files are compared character by character, so key order, spacing and escapes are part of
 * what is fixed here.
 */
#include "core/update/startup.h"

#include <gtest/gtest.h>

#include "core/base/failure.h"
#include "core/base/json_text.h"
#include <nlohmann/json.hpp>
#include "temp_dir.h"

namespace yd {
using namespace yd::testing;

// One start of the launcher. The executable's folder is a new temporary one in each case, so the
// table can't name it and writes EXE instead.
struct startupCase {
  const char* name;
  std::vector<std::string> args;
  const char* settings;  // launcher.json's content, or null for none
  const char* root;      // "EXE" stands for the executable's folder
  bool test;
  bool restore;
};

// An explicit --dir wins over the saved folder, which wins over the executable's own. --dir counts
// only as the first argument and with a value after it, and it also turns on test mode. restore
// must then be the next argument, in exactly this spelling. Unreadable settings never stop the
// start; they only lose the saved folder.
TEST(Startup, SettlesFolderTestModeAndCommand) {
  const startupCase cases[] = {
      {"nothing", {}, nullptr, "EXE", false, false},
      {"saved folder", {}, R"({"game_folder":"C:/Games/WoW"})", "C:/Games/WoW", false, false},
      {"saved folder for restore", {"restore"}, R"({"game_folder":"saved"})", "saved", false, true},
      {"--dir wins over saved", {"--dir", "other"}, R"({"game_folder":"saved"})", "other", true, false},
      {"--dir alone is not recognised", {"--dir"}, nullptr, "EXE", false, false},
      {"--dir then restore", {"--dir", "d", "restore"}, nullptr, "d", true, true},
      {"--dir after restore is ignored", {"restore", "--dir", "d"}, R"({"game_folder":"saved"})", "saved", false, true},
      {"restore in other case", {"Restore"}, nullptr, "EXE", false, false},
      {"restore with more characters", {"restore2"}, nullptr, "EXE", false, false},
      {"--DIR is not --dir", {"--DIR", "d"}, nullptr, "EXE", false, false},
      {"empty saved folder", {}, R"({"game_folder":""})", "EXE", false, false},
      {"other keys only", {}, R"({"folder":"x"})", "EXE", false, false},
      {"key in capitals", {}, R"({"GAME_FOLDER":"caps"})", "caps", false, false},
      {"number value ignores file", {}, R"({"game_folder":5})", "EXE", false, false},
      {"null value", {}, R"({"game_folder":null})", "EXE", false, false},
      {"malformed json", {}, R"({"game_folder":"x")", "EXE", false, false},
      {"empty file", {}, "", "EXE", false, false},
      {"not an object", {}, R"(["x"])", "EXE", false, false},
      {"--dir keeps relative text", {"--dir", " rel/dir "}, nullptr, " rel/dir ", true, false},
  };
  for (const auto& c : cases) {
    tempDir d;
    // Null plants no file while an empty text plants an empty one; both must end in the
    // executable's folder.
    if (c.settings) plant(d.at("launcher.json"), c.settings);
    startup s = settle(c.args, d.str());
    std::string want = std::string(c.root) == "EXE" ? d.str() : c.root;
    EXPECT_EQ(s.root, want) << c.name;
    EXPECT_EQ(s.test, c.test) << c.name;
    EXPECT_EQ(s.restore, c.restore) << c.name;
    // The settings stay beside the executable even when --dir points elsewhere.
    EXPECT_EQ(s.cfgPath, d.at("launcher.json")) << c.name;
  }
}

TEST(Startup, DirPairIsRemovedFromTheArguments) {
  tempDir d;
  startup s = settle({"--dir", "x", "restore", "more"}, d.str());
  // Only the pair is taken out: restore remains and so does an argument that settle does not know.
  EXPECT_EQ(s.args, (std::vector<std::string>{"restore", "more"}));
}

// Keys match in any case and each match replaces the one before, so a, b, c in document order
// gives c. A match with a number or an object loses the folder even if a good one follows, so
// readers that keep only the last duplicate would give another result. A null counts as an empty
// folder.
TEST(LauncherConfig, ReadsMembersInDocumentOrderAndLimitsNesting) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const struct {
    const char* name;
    std::string text;
    const char* folder;  // "" also when the whole file is ignored
  } cases[] = {
      {"last match wins, in document order", R"({"game_folder":"a","GAME_FOLDER":"b","game_folder":"c"})", "c"},
      {"a hidden number spoils the file", R"({"game_folder":5,"game_folder":"x"})", ""},
      {"a hidden object spoils the file", R"({"Game_Folder":{"a":1},"game_folder":"x"})", ""},
      {"a later null empties the folder", R"({"game_folder":"a","GAME_folder":null})", ""},
      {"nested keys are not the setting", R"({"other":[{"game_folder":5}],"game_folder":"x"})", "x"},
      {"trailing text", R"({"game_folder":"x"} x)", ""},
      {"100,000 levels", deep, ""},
      {"100,000 levels in another member", R"({"game_folder":"x","other":)" + deep + "}", ""},
  };
  for (const auto& c : cases) {
    tempDir d;
    plant(d.at("launcher.json"), c.text);
    EXPECT_EQ(readGameFolder(d.at("launcher.json")), c.folder) << c.name;
    // An empty folder makes settle fall back to the executable's folder; *c.folder looks at the
    // first character to tell the two apart.
    EXPECT_EQ(settle({"restore"}, d.str()).root, *c.folder ? c.folder : d.str()) << c.name;
  }
}

TEST(LauncherConfig, WritesCompactTextWithPageSafeEscapes) {
  EXPECT_EQ(launcherConfigText("C:\\Games\\<W&W>"), R"({"game_folder":"C:\\Games\\\u003cW\u0026W\u003e"})");
  tempDir d;
  writeGameFolder(d.at("launcher.json"), "C:\\Games\\World \"of\" Warcraft");
  EXPECT_EQ(slurp(d.at("launcher.json")), R"({"game_folder":"C:\\Games\\World \"of\" Warcraft"})");
  EXPECT_EQ(readGameFolder(d.at("launcher.json")), "C:\\Games\\World \"of\" Warcraft");
  // The parent folder is not created; a failed write is thrown for the caller to report.
  EXPECT_THROW(writeGameFolder(d.at("missing", "launcher.json"), "x"), failure);
}

// The bandwidth limit lives beside the folder: each setting is written
// without losing the other, and the file without a limit is the folder's
// one-key object as before.
TEST(LauncherConfig, KeepsTheDownloadLimitBesideTheFolder) {
  tempDir d;
  const std::string cfg = d.at("launcher.json");
  // There is no file yet, so the writer makes one with an empty folder beside the limit.
  writeDownloadLimit(cfg, "2M");
  EXPECT_EQ(slurp(cfg), R"({"game_folder":"","download_limit":"2M"})");
  writeGameFolder(cfg, "C:\\Games\\WoW");
  EXPECT_EQ(slurp(cfg), R"({"game_folder":"C:\\Games\\WoW","download_limit":"2M"})");
  EXPECT_EQ(settle({}, d.str()).downloadLimit, "2M");
  EXPECT_EQ(settle({"--dir", "x"}, d.str()).downloadLimit, "2M") << "a player's setting, also in test mode";
  // An empty limit removes its key instead of saving an empty text.
  writeDownloadLimit(cfg, "");
  EXPECT_EQ(slurp(cfg), R"({"game_folder":"C:\\Games\\WoW"})");

  // Each reader judges its own key, so a value of the wrong type in one setting leaves the other
  // usable.
  const struct {
    const char* text;
    const char* folder;
    const char* limit;
  } cases[] = {
      {R"({"Download_Limit":"500K","game_folder":"x"})", "x", "500K"},
      {R"({"game_folder":"x","download_limit":2})", "x", ""},  // a wrong type spoils the limit alone
      {R"({"game_folder":"x","download_limit":null})", "x", ""},
      {R"({"game_folder":5,"download_limit":"1M"})", "", "1M"},
  };
  for (const auto& c : cases) {
    plant(cfg, c.text);
    EXPECT_EQ(readGameFolder(cfg), c.folder) << c.text;
    EXPECT_EQ(readDownloadLimit(cfg), c.limit) << c.text;
  }
}

TEST(JsonText, EscapesLineSeparatorsAndMarkup) {
  // U+2028 and U+2029 are allowed raw in JSON, but older JavaScript ends a line at them, which
  // would break a string literal. With < escaped, a text cannot close a script element either.
  EXPECT_EQ(jsonString("a\u2028b\u2029c</script>"), R"("a\u2028b\u2029c\u003c/script\u003e")");
  EXPECT_EQ(jsonString(std::string("\x01\x1f", 2)), R"("\u0001\u001f")");
  // Other characters beyond ASCII stay as raw UTF-8.
  EXPECT_EQ(jsonString("é ⟳"), "\"é ⟳\"");
}

TEST(JsonText, SortsKeysAndWritesShortestDoubles) {
  auto v = nlohmann::json::parse(R"({"b":[1,2.5,0.1,1e21,-0.0],"a":{"z":null,"y":true},"c":"x"})");
  // Keys are sorted at each level while arrays keep their order. Whole numbers stay whole, 1e21
  // gets its plus sign, and negative zero keeps its sign but loses the fraction.
  EXPECT_EQ(jsonText(v), R"({"a":{"y":true,"z":null},"b":[1,2.5,0.1,1e+21,-0],"c":"x"})");
}

}  // namespace yd
