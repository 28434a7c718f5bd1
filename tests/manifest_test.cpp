#include "core/server/manifest.h"

#include <gtest/gtest.h>

#include "core/base/failure.h"

namespace yd {

namespace {
const std::string key = "0123456789abcdef0123456789abcdef";

std::string failureOf(const std::string& text) {
  try {
    validateManifest(decodeManifest(text));
  } catch (const failure& f) {
    return f.what();
  }
  return "";
}
}  // namespace

TEST(Manifest, MatchesMemberNamesWithoutRegardToCase) {
  Manifest m = decodeManifest(R"({"BUILD":")" + key + R"(","Blobs":[{"EKEY":"AA","Size":12,"name":"n"}],
    "Exe":"/e","EXE_MD5":"m","exe_size":9223372036854775807,"Launcher":null,"message":"hi","exemd5":"x","extra":[1]})");
  EXPECT_EQ(m.Build, key);
  ASSERT_EQ(m.Blobs.size(), 1u);
  EXPECT_EQ(m.Blobs[0].EKey, "AA");
  EXPECT_EQ(m.Blobs[0].Size, 12);
  EXPECT_EQ(m.Blobs[0].Name, "n");
  EXPECT_EQ(m.Exe, "/e");
  EXPECT_EQ(m.ExeMD5, "m");
  EXPECT_EQ(m.ExeSize, INT64_MAX);
  EXPECT_EQ(m.Launcher, "");
  EXPECT_EQ(m.Message, "hi");
}

TEST(Manifest, RefusesWhatTheLauncherCannotUse) {
  const std::string blobs = R"(,"blobs":[{"ekey":")" + key + R"(","size":1,"name":"a"}])";
  struct {
    const char* name;
    std::string text;
    bool jsonError;  // the JSON reader's text rather than "bad manifest"
  } cases[] = {
      {"size as fraction", R"({"build":")" + key + R"(","blobs":[{"size":1.5}]})", true},
      {"size with exponent", R"({"build":")" + key + R"(","blobs":[{"size":1e3}]})", true},
      {"size as string", R"({"build":")" + key + R"(","blobs":[{"size":"12"}]})", true},
      {"size beyond int64", R"({"build":")" + key + R"(","exe_size":9223372036854775808})", true},
      {"build as number", R"({"build":5})", true},
      {"not json", "{", true},
      {"trailing text", R"({"build":")" + key + R"("} x)", true},
      {"upper-case build", R"({"build":")" + std::string(32, 'A') + R"("})", false},
      {"short build", R"({"build":")" + key.substr(1) + R"("})", false},
      {"long build", R"({"build":")" + key + R"(0"})", false},
      {"build with line break", R"({"build":")" + key + R"(\n"})", false},
      {"missing build", R"({})", false},
      {"short blob key", R"({"build":")" + key + R"(","blobs":[{"ekey":"ab","size":1}]})", false},
      {"blob key with slash", R"({"build":")" + key + R"(","blobs":[{"ekey":")" + key.substr(0, 30) + R"(/x","size":1}]})", false},
      {"blob key with dots", R"({"build":")" + key + R"(","blobs":[{"ekey":"..)" + key.substr(2) + R"(","size":1}]})", false},
      {"negative exe size", R"({"build":")" + key + R"(","exe_size":-1})", false},
      {"exe size past any program", R"({"build":")" + key + R"(","exe_size":9223372036854775807})", false},
      {"negative blob size", R"({"build":")" + key + R"(","blobs":[{"ekey":")" + key + R"(","size":-1}]})", false},
      {"exe path naming another host", R"({"build":")" + key + R"(","exe":"@evil.example/x"})", false},
      {"launcher path without slash", R"({"build":")" + key + R"(","launcher":"x"})", false},
  };
  for (auto& c : cases) {
    std::string msg = failureOf(c.text);
    if (c.jsonError) {
      EXPECT_FALSE(msg.empty()) << c.name;
      EXPECT_NE(msg, "bad manifest from the server") << c.name;
    } else {
      EXPECT_EQ(msg, "bad manifest from the server") << c.name;
    }
  }
  EXPECT_EQ(failureOf(R"({"build":")" + key + "\"" + blobs + "}"), "");
  EXPECT_EQ(failureOf(R"({"build":")" + key + R"(","blobs":[],"exe":""})"), "");
  EXPECT_EQ(failureOf(R"({"build":")" + key + R"(","exe_size":4294967295})"), "");
  EXPECT_EQ(failureOf(R"({"build":")" + key + R"(","blobs":[{"ekey":")" + std::string(32, 'F') + R"(","size":0}]})"), "");
}

}  // namespace yd
