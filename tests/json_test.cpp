// Outside JSON at hostile depths: the reader refuses what nests too deep, and
// the writer handles any depth it is given, on any thread's stack.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/failure.h"
#include "core/base/json_read.h"
#include "core/base/json_text.h"
#include "core/server/manifest.h"
#include "failure_of.h"

namespace yd {

using testing::failureOf;

namespace {
std::string nested(int depth, const std::string& inner = "") {
  return std::string(size_t(depth), '[') + inner + std::string(size_t(depth), ']');
}
const std::string tooDeep = "json: nested deeper than 512 levels";
}  // namespace

TEST(JsonRead, RefusesNestingPastTheLimitAtAnyDepth) {
  EXPECT_EQ(jsonText(readJson(nested(jsonDepthLimit, "1"))), nested(jsonDepthLimit, "1"));
  EXPECT_EQ(readOrderedJson(R"({"a":)" + nested(jsonDepthLimit - 1) + "}").size(), 1u);
  // 100,000 levels is 200 KB: far past what a recursive reader's stack holds
  // (20,000 suffice on Windows' 1 MB main thread).
  for (int depth : {jsonDepthLimit + 1, 20000, 100000}) {
    EXPECT_EQ(failureOf([&] { readJson(nested(depth)); }), tooDeep) << depth;
    EXPECT_EQ(failureOf([&] { readOrderedJson(R"({"blobs":[{"name":)" + nested(depth) + "}]}"); }), tooDeep) << depth;
    EXPECT_EQ(failureOf([&] { readJson(std::string(size_t(depth), '[')); }), tooDeep) << depth;
  }
  EXPECT_NE(failureOf([] { readJson("[1,]"); }), "");
}

TEST(JsonRead, ADeepManifestMemberIsTheReadersFailure) {
  std::string text = R"({"build":"0123456789abcdef0123456789abcdef","extra":)" + nested(100000) + "}";
  EXPECT_EQ(failureOf([&] { decodeManifest(text); }), tooDeep);
}

TEST(JsonText, WritesAValueOfAnyDepth) {
  const int depth = 100000;
  nlohmann::json v = nlohmann::json::object();
  nlohmann::json* inner = &v;
  for (int i = 0; i < depth; ++i) {  // objects and arrays by turns
    inner = &((*inner)["k"] = nlohmann::json::array());
    inner->push_back(nlohmann::json::object());
    inner = &inner->back();
  }
  (*inner)["x"] = "<x>";
  std::string want;
  for (int i = 0; i < depth; ++i) want += R"({"k":[)";
  want += R"({"x":"\u003cx\u003e"})";
  for (int i = 0; i < depth; ++i) want += "]}";
  EXPECT_TRUE(jsonText(v) == want);  // not EXPECT_EQ: a failure would print 1.6 MB
}

}  // namespace yd
