#include "core/server/manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/base/failure.h"

namespace yd {

namespace {
// Thirty-two lower-case hex digits, accepted both as a build and as a blob key; several refusal
// rows shorten, extend or alter it.
const std::string key = "0123456789abcdef0123456789abcdef";

std::string failureOf(const std::string& text) {
  try {
    Manifest m = decodeManifest(text);
    validateManifest(m);
  } catch (const failure& f) {
    return f.what();
  }
  return "";
}
}  // namespace

TEST(Manifest, MatchesMemberNamesWithoutRegardToCase) {
  // Only decoding runs here: validateManifest would refuse both the key AA and an exe_size of
  // INT64_MAX. A null leaves the string empty, an unknown member such as extra is skipped, and
  // exemd5 without its underscore is unknown too, so ExeMD5 keeps "m".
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

  Manifest s = decodeManifest(R"({"Serial":7,"EXPIRES":1800000000,"exe_sha256":"a","launcher_sha256":"b","launcher_size":3})");
  EXPECT_EQ(s.Serial, 7);
  EXPECT_EQ(s.Expires, 1800000000);
  EXPECT_EQ(s.ExeSHA256, "a");
  EXPECT_EQ(s.LauncherSHA256, "b");
  EXPECT_EQ(s.LauncherSize, 3);
}

TEST(Manifest, ASignedManifestVouchesForItsExecutablesAndMayExpire) {
  const std::string sha(64, 'a');
  Manifest m;
  m.Exe = "/launcher/Wow-64_Custom.exe";
  m.ExeSHA256 = sha;
  m.ExeSize = 10;
  m.Launcher = "/launcher/Launcher.exe";
  m.LauncherSHA256 = sha;
  m.LauncherSize = 20;
  // 1000 seconds after the epoch is 00:16:40, which the message shows as 00:16. The rows at 999
  // and 1000 pin the boundary: the second of expiry itself is already too late.
  m.Expires = 1000;
  m.BuildSHA256 = sha;
  m.Blobs = {{std::string(32, '0'), 5, "a", sha, ""}};
  struct {
    const char* name;
    std::function<void(Manifest&)> change;
    int64_t now;
    std::string message;
  } cases[] = {
      {"sound, before its expiry", [](Manifest&) {}, 999, ""},
      {"no expiry", [](Manifest& x) { x.Expires = 0; }, INT64_MAX, ""},
      {"no executables", [](Manifest& x) { x.Exe = x.ExeSHA256 = x.Launcher = x.LauncherSHA256 = ""; x.ExeSize = x.LauncherSize = 0; }, 0, ""},
      {"at its expiry", [](Manifest&) {}, 1000, "the server's manifest expired on 1970-01-01 00:16 UTC (the realm must publish it again)"},
      {"exe without SHA-256", [](Manifest& x) { x.ExeSHA256 = ""; }, 0, "bad manifest from the server"},
      {"exe SHA-256 in upper case", [&](Manifest& x) { x.ExeSHA256 = std::string(64, 'A'); }, 0, "bad manifest from the server"},
      {"exe without size", [](Manifest& x) { x.ExeSize = 0; }, 0, "bad manifest from the server"},
      {"launcher SHA-256 too short", [](Manifest& x) { x.LauncherSHA256.pop_back(); }, 0, "bad manifest from the server"},
      {"launcher without size", [](Manifest& x) { x.LauncherSize = 0; }, 0, "bad manifest from the server"},
      {"build config without SHA-256", [](Manifest& x) { x.BuildSHA256 = ""; }, 0, "bad manifest from the server"},
      {"a blob without SHA-256", [](Manifest& x) { x.Blobs[0].SHA256 = ""; }, 0, "bad manifest from the server"},
  };
  for (auto& c : cases) {
    // A fresh copy keeps one row's change out of the next.
    Manifest x = m;
    c.change(x);
    std::string msg;
    try {
      checkSignedManifest(x, c.now);
    } catch (const failure& f) {
      msg = f.what();
    }
    EXPECT_EQ(msg, c.message) << c.name;
  }
}

TEST(Manifest, RefusesWhatTheLauncherCannotUse) {
  const std::string blobs = R"(,"blobs":[{"ekey":")" + key + R"(","size":1,"name":"a"}])";
  // The rows with a slash or dots keep the blob key at 32 characters (30 + 2 and 2 + 30), so only
  // the characters can be at fault, not the length.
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
      // The reader's exact wording is left open; it must merely differ from the validator's, which
      // shows that decoding already refused the text.
      EXPECT_NE(msg, "bad manifest from the server") << c.name;
    } else {
      EXPECT_EQ(msg, "bad manifest from the server") << c.name;
    }
  }
  EXPECT_EQ(failureOf(R"({"build":")" + key + "\"" + blobs + "}"), "");
  EXPECT_EQ(failureOf(R"({"build":")" + key + R"(","blobs":[],"exe":""})"), "");
  // 4294967295 is 2^32 - 1 and still accepted, while the table has INT64_MAX refused.
  EXPECT_EQ(failureOf(R"({"build":")" + key + R"(","exe_size":4294967295})"), "");
  // A blob key may be in upper case, unlike the build, and a blob's size may be zero.
  EXPECT_EQ(failureOf(R"({"build":")" + key + R"(","blobs":[{"ekey":")" + std::string(32, 'F') + R"(","size":0}]})"), "");
}

}  // namespace yd
