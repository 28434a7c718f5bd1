// What a mirror's answer to a blob's one-byte range request says about it,
// against a real loopback server; nginx, in the end-to-end test, answers
// only some of these.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "core/tools/mirror_check.h"
#include "platform/files.h"
#include "temp_dir.h"
#include "test_server.h"

namespace yd {
using namespace yd::testing;

namespace {

std::string keyNumber(int n) {
  char k[33];
  std::snprintf(k, sizeof k, "%032x", n + 0xab00);
  return k;
}

std::string blobPath(const std::string& key) {
  return "/tpr/wow/data/" + key.substr(0, 2) + "/" + key.substr(2, 2) + "/" + key;
}

// A tree whose current manifest names `count` blobs of 10 bytes and one mirror.
void writeTree(const tempDir& tree, int count, const std::string& mirror) {
  std::string blobs;
  for (int n = 0; n < count; ++n)
    blobs += std::string(n ? "," : "") + "{\"ekey\": \"" + keyNumber(n) + "\", \"size\": 10, \"name\": \"b\"}";
  std::filesystem::create_directories(tree.at("launcher"));
  writeFile(tree.at("launcher", "manifest.json"),
            "{\"build\": \"" + std::string(32, '0') + "\", \"blobs\": [" + blobs + "], \"mirrors\": [\"" + mirror + "\"]}");
}

reply withRange(int status, const std::string& contentRange) {
  reply r;
  r.status = status;
  r.body = status == 206 ? "x" : "";
  r.headers = "Content-Range: " + contentRange + "\r\n";
  return r;
}

}  // namespace

TEST(MirrorCheck, ReadsEachAnswerForWhatTheMirrorHolds) {
  enum verdict { held, missing, otherSize, failed };
  reply whole;
  whole.body = std::string(10, 'b');
  reply unsized = whole;
  unsized.withoutLength = true;
  reply forbidden;
  forbidden.status = 403;
  reply gone;
  gone.status = 410;
  reply reset;
  reset.drop = true;
  struct {
    const char* what;
    reply answer;
    verdict expected;
    std::string detail;  // the size found, or the reason given
  } cases[] = {
      {"the range of a file of its size", withRange(206, "bytes 0-0/10"), held, ""},
      {"the range of a shorter file", withRange(206, "bytes 0-0/7"), otherSize, "7"},
      {"an empty file: no byte 0 to send", withRange(416, "bytes */0"), otherSize, "0"},
      {"a whole file from a host without ranges", whole, held, ""},
      {"a whole file without a length", unsized, failed, "200 OK without the file's size"},
      {"a range of an unknown whole", withRange(206, "bytes 0-0/*"), failed, "206 Partial Content without the file's size"},
      {"a refusal", forbidden, failed, "403 Forbidden"},
      {"not found", reply{404}, missing, ""},
      {"gone", gone, missing, ""},
      {"a reset connection after other answers", reset, failed, ""},
  };
  testServer srv;
  tempDir tree;
  int count = int(std::size(cases));
  writeTree(tree, count, srv.url() + "/");
  for (int n = 0; n < count; ++n) srv.set(blobPath(keyNumber(n)), cases[n].answer);

  std::vector<mirrorReport> reports = checkMirrors(tree.str());
  ASSERT_EQ(reports.size(), 1u);
  const mirrorReport& r = reports[0];
  EXPECT_EQ(r.url, srv.url());
  EXPECT_EQ(r.unreachable, "");
  EXPECT_EQ(r.blobs, size_t(count));
  size_t heldCount = 0;
  for (int n = 0; n < count; ++n) {
    SCOPED_TRACE(cases[n].what);
    std::string key = keyNumber(n);
    // libcurl asks again on a fresh connection when a kept one is reset.
    if (!cases[n].answer.drop) {
      EXPECT_EQ(srv.requests(blobPath(key)), 1);
    }
    EXPECT_NE(srv.lastRequest(blobPath(key)).find("Range: bytes=0-0"), std::string::npos);
    auto inMissing = std::find(r.missing.begin(), r.missing.end(), key) != r.missing.end();
    auto sized = std::find_if(r.otherSizes.begin(), r.otherSizes.end(), [&](auto& o) { return o.ekey == key; });
    auto failing = std::find_if(r.failed.begin(), r.failed.end(), [&](auto& f) { return f.ekey == key; });
    heldCount += cases[n].expected == held;
    EXPECT_EQ(inMissing, cases[n].expected == missing);
    ASSERT_EQ(sized != r.otherSizes.end(), cases[n].expected == otherSize);
    ASSERT_EQ(failing != r.failed.end(), cases[n].expected == failed);
    if (cases[n].expected == otherSize) {
      EXPECT_EQ(std::to_string(sized->size) + "/" + std::to_string(sized->expected), cases[n].detail + "/10");
    }
    if (cases[n].expected == failed) {
      // A reset connection fails with the client's own words.
      if (cases[n].detail.empty()) EXPECT_NE(failing->why, "");
      else EXPECT_EQ(failing->why, cases[n].detail);
    }
  }
  EXPECT_EQ(r.held, heldCount);
  EXPECT_FALSE(r.inStep());
}

TEST(MirrorCheck, AHostThatDoesNotAnswerItsFirstRequestIsAskedNothingMore) {
  testServer srv;
  tempDir tree;
  writeTree(tree, 40, srv.url());
  reply reset;
  reset.drop = true;
  srv.set(blobPath(keyNumber(0)), reset);
  std::vector<mirrorReport> reports = checkMirrors(tree.str());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].unreachable, "");
  EXPECT_EQ(reports[0].held + reports[0].missing.size() + reports[0].failed.size(), 0u);
  EXPECT_FALSE(reports[0].inStep());
  for (int n = 1; n < 40; ++n) EXPECT_EQ(srv.requests(blobPath(keyNumber(n))), 0) << n;
}

TEST(MirrorCheck, AMirrorHoldingEveryBlobIsInStep) {
  testServer srv;
  tempDir tree;
  writeTree(tree, 100, srv.url());
  for (int n = 0; n < 100; ++n) srv.set(blobPath(keyNumber(n)), withRange(206, "bytes 0-0/10"));
  std::vector<mirrorReport> reports = checkMirrors(tree.str());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].held, 100u);
  EXPECT_TRUE(reports[0].inStep());
}

TEST(MirrorCheck, AlsoAsksForTheBlobsOfAnAnnouncedBuild) {
  testServer srv;
  tempDir tree;
  writeTree(tree, 3, srv.url());
  // The next build shares blob 2 and adds 3 and 4, of which the mirror lacks 4.
  std::string blobs;
  for (int n = 2; n < 5; ++n)
    blobs += std::string(n > 2 ? "," : "") + "{\"ekey\": \"" + keyNumber(n) + "\", \"size\": 10, \"name\": \"b\"}";
  writeFile(tree.at("launcher", "next.json"), "{\"build\": \"" + std::string(32, '1') + "\", \"blobs\": [" + blobs + "]}");
  for (int n = 0; n < 4; ++n) srv.set(blobPath(keyNumber(n)), withRange(206, "bytes 0-0/10"));
  std::vector<mirrorReport> reports = checkMirrors(tree.str());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].blobs, 5u);
  EXPECT_EQ(reports[0].held, 4u);
  EXPECT_EQ(reports[0].missing, std::vector<std::string>{keyNumber(4)});
}

}  // namespace yd
