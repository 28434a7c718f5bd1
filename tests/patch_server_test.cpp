/*
 * Runs the launcher's download calls against a loopback test server and checks what they return,
 * what they count and how often they ask. Tests register canned replies on srv, then call get,
 * download or httpGet. get returns an error text, empty on success, while download tries again
 * after a failed attempt and throws failure when it gives up. Both find the server and their time
 * limits in globals that the fixture overwrites, so its restoring step keeps one test's settings
 * out of the next. A tracker carries the byte count across attempts, and recordingSink shows what
 * a download hands over on each of them.
 */
#include "core/server/patch_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/server/status_text.h"
#include "platform/http.h"
#include "progress_capture.h"
#include "temp_dir.h"
#include "test_server.h"

namespace yd {
using namespace yd::testing;
using namespace std::chrono_literals;

namespace {

// Byte i is i * 7 + i / 251, cut to a char. The first term repeats every 256 bytes and the second
// shifts it, so byte 0 is 0 but byte 256 is 1792 + 1, which leaves 1. The pattern as a whole
// repeats after 251 * 256 = 64256 bytes, so a lost, doubled or swapped block of 65536 bytes still
// shows up in a comparison.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 7 + i / 251);
  return s;
}

// Points the client at a fresh loopback server with short waits, and puts
// the settings back afterwards.
class PatchServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server = srv.url();
    // No pause between attempts, so tests that use up all of download's retries stay quick.
    retryPause = 0ms;
    exchangeLimit = 10s;
  }
  void TearDown() override {
    server = savedServer;
    retryPause = savedPause;
    exchangeLimit = savedLimit;
    // SetUp leaves this setting alone, but the trickle test changes it, so it is put back here
    // with the rest.
    httpStallWindow = savedStall;
  }
  // GoogleTest builds a new fixture for each test, so request and connection counts start afresh
  // with this server.
  testServer srv;

 private:
  // These initialisers run while the fixture is constructed, before SetUp overwrites the globals,
  // and so hold the values TearDown needs.
  std::string savedServer = server;
  std::chrono::milliseconds savedPause = retryPause, savedLimit = exchangeLimit, savedStall = httpStallWindow;
};

// Notes what each attempt saw, and the tracker's count when it began.
struct recordingSink : byteSink {
  // May stay null, in which case begin notes 0. A tracker set here has to outlive the download.
  tracker* t = nullptr;
  std::vector<int64_t> doneAtBegin;
  std::string bytes;
  // Kept across attempts, unlike bytes, so it holds the largest chunk of the whole download.
  size_t largestChunk = 0;
  // A retry sends the body from its first byte again. Without the clear, the chunks of a broken
  // attempt would stand in front of the whole body.
  void begin() override {
    doneAtBegin.push_back(t ? t->done : 0);
    bytes.clear();
  }
  void write(std::string_view chunk) override {
    bytes.append(chunk);
    largestChunk = std::max(largestChunk, chunk.size());
  }
};

}  // namespace

TEST_F(PatchServer, GetReturnsTheWholeBodyAndCountsIt) {
  const std::string big = pattern(300000);
  srv.set("/big", reply{.body = big});
  srv.set("/empty", reply{.body = ""});
  srv.set("/unsized", reply{.body = big, .withoutLength = true});
  struct {
    const char* path;
    int64_t totalBefore;
    std::string body;
    int64_t totalAfter;
  } cases[] = {
      {"/big", 0, big, 300000},  // a declared length fills in an unknown total
      {"/big", 42, big, 42},     // a total the owner set is kept
      {"/empty", 0, "", 0},      // nothing counted, no total from a zero length
      {"/unsized", 0, big, 0},   // no declared length: the total stays unknown
  };
  for (auto& c : cases) {
    progressCapture shown;
    tracker t;
    t.total = c.totalBefore;
    // The old content must be replaced, not added to. The empty body shows that this holds even
    // when no byte arrives.
    std::string body = "stale";
    EXPECT_EQ(get(c.path, &t, body), "") << c.path;
    EXPECT_TRUE(body == c.body) << c.path << ": " << body.size() << " bytes";
    EXPECT_EQ(t.done, int64_t(c.body.size())) << c.path;
    EXPECT_EQ(t.total, c.totalAfter) << c.path;
    // The tracker is optional: a null one must give the same body.
    std::string plain;
    EXPECT_EQ(get(c.path, nullptr, plain), "") << c.path;
    EXPECT_TRUE(plain == c.body) << c.path;
  }
}

TEST_F(PatchServer, TheDeclaredLengthEndsTheBody) {
  // A server that sends more than it declares: the rest is not body. What it
  // leaves on the connection may spoil the next exchange on it, which the
  // retries of download get over.
  const std::string body = pattern(5000);
  srv.set("/short", reply{.body = body, .declaredLength = 1000});
  tracker t;
  EXPECT_TRUE(download("/short", &t) == body.substr(0, 1000));
  // A total of 0 counts as unknown, so the declared length fills it in: 1000, not the 5000 bytes
  // sent.
  EXPECT_EQ(t.total, 1000);
  EXPECT_TRUE(download("/short", nullptr) == body.substr(0, 1000));
}

TEST_F(PatchServer, FollowsRedirectsAndCountsOnlyTheFinalBody) {
  srv.set("/launcher/Launcher.exe",
          reply{.status = 302, .body = "elsewhere", .headers = "Location: /builds/2/Launcher.exe\r\n"});
  srv.set("/builds/2/Launcher.exe", reply{.body = "MZ launcher"});
  progressCapture shown;
  tracker t;
  std::string body;
  EXPECT_EQ(get("/launcher/Launcher.exe", &t, body), "");
  EXPECT_EQ(body, "MZ launcher");
  // "MZ launcher" is 11 bytes. Had the redirect's own body, "elsewhere", been counted too, done
  // would be 20.
  EXPECT_EQ(t.done, 11);
  EXPECT_EQ(t.total, 11);
}

TEST_F(PatchServer, ServesAFolderTree) {
  tempDir d;
  plant(d.at("tpr", "wow", "config", "ab", "cd", "abcdef"), "# Build Configuration\n");
  srv.serveFolder(d.str());
  std::string body;
  EXPECT_EQ(get("/tpr/wow/config/ab/cd/abcdef", nullptr, body), "");
  EXPECT_EQ(body, "# Build Configuration\n");
  EXPECT_EQ(get("/tpr/wow/config/ab/cd/missing", nullptr, body), "404 Not Found");
}

TEST(StatusText, FillsInTheStandardPhraseOnlyWhenNoneWasSent) {
  // A phrase the server sent wins even when it is not the standard one. A code without a standard
  // phrase gives the bare number, with no space after it, as 599 shows.
  std::tuple<int, const char*, const char*> cases[] = {
      {404, "Not Found", "404 Not Found"},  {404, "Gone Fishing", "404 Gone Fishing"}, {404, "", "404 Not Found"},
      {503, "", "503 Service Unavailable"}, {206, "", "206 Partial Content"},          {599, "", "599"},
  };
  for (auto& [code, sent, text] : cases) EXPECT_EQ(statusText(code, sent), text) << code << " " << sent;
}

TEST_F(PatchServer, AStatusOtherThan200FailsWithTheStatusTextAndCountsNothing) {
  srv.set("/404", reply{.status = 404, .body = "no such thing"});
  srv.set("/500", reply{.status = 500, .body = "oops"});
  // 206 belongs to the success class, but its body is just a part of the file and must not pass
  // for the whole.
  srv.set("/206", reply{.status = 206, .body = "partial"});
  srv.set("/own", reply{.status = 404, .reason = "Nothing Here", .body = "x"});
  std::pair<const char*, const char*> cases[] = {
      {"/404", "404 Not Found"},
      {"/500", "500 Internal Server Error"},
      {"/206", "206 Partial Content"},
      {"/own", "404 Nothing Here"},  // the phrase as the server sent it
  };
  for (auto& [path, status] : cases) {
    tracker t;
    std::string body;
    EXPECT_EQ(get(path, &t, body), status);
    EXPECT_EQ(t.done, 0) << path;
    EXPECT_EQ(t.total, 0) << path;  // the length of an error page is no total
  }
}

TEST_F(PatchServer, ABrokenBodyFailsTheAttemptAndTakesItsCountBack) {
  const std::string blob = pattern(200000);
  srv.set("/cut", reply{.body = blob, .cutAfter = 150000});
  srv.set("/lying", reply{.body = blob, .declaredLength = 250000});  // declares more than it sends, then closes
  srv.set("/stalled", reply{.body = blob, .stallAfter = 100000});
  // Bounds the stalled attempt, which could otherwise hold the test for the 10 seconds that SetUp
  // allows.
  exchangeLimit = 1500ms;
  for (const char* path : {"/cut", "/lying", "/stalled"}) {
    progressCapture shown;
    tracker t;
    // A starting count other than 0 tells taking back the attempt's own bytes apart from resetting
    // the tracker.
    t.done = 777;
    t.total = 10000000;
    std::string body;
    EXPECT_NE(get(path, &t, body), "") << path;
    EXPECT_EQ(t.done, 777) << path;
    EXPECT_GE(shown.lines.size(), 1u) << path;  // bytes were counted before the failure
  }
}

TEST_F(PatchServer, ATricklingTransferIsCutAndEachAttemptFails) {
  // One byte every 200 ms stays far below 1,024 bytes in the window and,
  // uncut, would hold each attempt for its whole limit; 5,000 bytes a second
  // is slow but alive and arrives whole.
  httpStallWindow = 2s;
  exchangeLimit = 20s;
  const std::string body = pattern(15000);
  srv.set("/trickle", reply{.body = body, .trickleMs = 200});
  srv.set("/steady", reply{.body = body, .trickleMs = 100, .trickleBytes = 500});
  auto start = std::chrono::steady_clock::now();
  try {
    download("/trickle", nullptr);
    ADD_FAILURE() << "download succeeded";
  } catch (const failure& f) {
    std::string m = f.what();
    // rfind with position 0 can match only at the start, so this is a prefix test. The reason that
    // follows is left open.
    EXPECT_EQ(m.rfind("cannot download /trickle: ", 0), 0u) << m;
  }
  EXPECT_EQ(srv.requests("/trickle"), 3);
  // Three attempts cut after about 2 seconds each take some 6 seconds. Uncut, they would run to
  // their limit of 20 seconds each, 60 in all.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_TRUE(download("/steady", nullptr) == body);
}

TEST_F(PatchServer, RefusedConnectionIsAnError) {
  // Replaces the address that SetUp stored, and TearDown still restores the one from before the
  // test.
  server = testServer::refusingUrl();
  std::string body;
  EXPECT_NE(get("/launcher/news.json", nullptr, body), "");
  try {
    download("/launcher/manifest.json", nullptr);
    ADD_FAILURE() << "download succeeded";
  } catch (const failure& f) {
    std::string m = f.what();
    EXPECT_EQ(m.rfind("cannot download /launcher/manifest.json: ", 0), 0u) << m;
    EXPECT_TRUE(m.ends_with(" (is the server up?)")) << m;
  }
}

TEST_F(PatchServer, DownloadGivesUpAfterThreeAttemptsWithTheLastError) {
  srv.set("/launcher/manifest.json", reply{.status = 404, .body = "404 page not found\n"});
  try {
    download("/launcher/manifest.json", nullptr);
    ADD_FAILURE() << "download succeeded";
  } catch (const failure& f) {
    EXPECT_STREQ(f.what(), "cannot download /launcher/manifest.json: 404 Not Found (is the server up?)");
  }
  // An error status is retried just like a broken transfer, so the one call makes three requests.
  EXPECT_EQ(srv.requests("/launcher/manifest.json"), 3);

  // The handler gets the number of the request, counted from 1. The first attempt sees 503 and the
  // later ones 500, so the message below shows which attempt's error is reported.
  srv.set("/flaky", [](int n) { return reply{.status = n == 1 ? 503 : 500}; });
  try {
    download("/flaky", nullptr);
    ADD_FAILURE() << "download succeeded";
  } catch (const failure& f) {
    EXPECT_STREQ(f.what(), "cannot download /flaky: 500 Internal Server Error (is the server up?)");
  }
}

TEST_F(PatchServer, DownloadRetriesFromTheCountBeforeTheFailedAttempt) {
  const std::string blob = pattern(500000);
  // Two attempts break after some chunks, the third arrives whole.
  srv.set("/tpr/wow/data/ab/cd/abcd", [&](int n) {
    reply r{.body = blob};
    if (n == 1) r.cutAfter = 200000;
    if (n == 2) r.cutAfter = 70000;
    return r;
  });
  progressCapture shown;
  tracker t;
  t.done = 1000;
  t.total = 2000000;
  recordingSink sink;
  sink.t = &t;
  download("/tpr/wow/data/ab/cd/abcd", &t, sink);
  // Each attempt has to begin at the 1000 counted before the call. If broken attempts kept their
  // bytes, the second and third entries would be higher and done would end above 501000.
  EXPECT_EQ(sink.doneAtBegin, (std::vector<int64_t>{1000, 1000, 1000}));
  EXPECT_TRUE(sink.bytes == blob);
  EXPECT_LE(sink.largestChunk, 65536u);
  EXPECT_EQ(t.done, 1000 + 500000);
  EXPECT_EQ(t.total, 2000000);
  EXPECT_EQ(srv.requests("/tpr/wow/data/ab/cd/abcd"), 3);
  // This is the fourth request, for which the handler sets no cut, so it arrives whole at the
  // first try.
  EXPECT_TRUE(download("/tpr/wow/data/ab/cd/abcd", nullptr) == blob);
}

TEST_F(PatchServer, ASinkFailureEndsTheDownloadWithoutRetrying) {
  srv.set("/blob", reply{.body = pattern(100000)});
  // Stands for a failure on the receiving side, which fetching the same bytes again cannot mend.
  // It throws the same type that download itself throws, so download has to tell the two apart by
  // where the failure arises.
  struct fullDisk : byteSink {
    void begin() override {}
    void write(std::string_view) override { throw failure("write archive: No space left on device"); }
  } sink;
  tracker t;
  EXPECT_THROW(download("/blob", &t, sink), failure);
  EXPECT_EQ(srv.requests("/blob"), 1);
  EXPECT_EQ(t.done, 0);
}

TEST_F(PatchServer, ABodyPastItsLimitFailsAtOnceWithoutReadingOn) {
  const std::string body = pattern(200000);
  srv.set("/exact", reply{.body = body});
  srv.set("/longer", reply{.body = body + "!"});
  srv.set("/unsized", reply{.body = body + std::string(300000, '!'), .withoutLength = true});
  srv.set("/shorter", reply{.body = body.substr(1)});
  struct {
    const char* path;
    int64_t most;
    // True means the body must have exactly most bytes, false that most is just an upper bound. A
    // body of 199999 bytes against 200000 therefore fails the first way and passes the second.
    bool exact;
    std::string message;  // empty: the download succeeds
  } cases[] = {
      {"/exact", 200000, true, ""},
      {"/exact", 200000, false, ""},
      {"/longer", 200000, true, "x is corrupt (the server declares 200001 bytes, not 200000 bytes)"},
      {"/longer", 200000, false, "x is too large (the server declares 200001 bytes, more than 200000 bytes)"},
      {"/shorter", 200000, true, "x is corrupt (the server declares 199999 bytes, not 200000 bytes)"},
      {"/shorter", 200000, false, ""},
      {"/unsized", 200000, true, "x is corrupt (the server sent more than 200000 bytes)"},
  };
  for (auto& c : cases) {
    recordingSink sink;
    tracker t;
    sink.t = &t;
    // Several cases share a path and the server's count keeps growing, so each case measures its
    // own difference.
    int before = srv.requests(c.path);
    std::string msg;
    try {
      // The text given with the limit becomes the start of the message, and download adds the
      // reason in brackets. The usual "cannot download" wording does not appear.
      download(c.path, &t, sink, bodyLimit{c.most, c.exact, c.exact ? "x is corrupt" : "x is too large"});
    } catch (const failure& f) {
      msg = f.what();
    }
    EXPECT_EQ(msg, c.message) << c.path;
    EXPECT_EQ(srv.requests(c.path) - before, 1) << c.path << ": no retry either way";
    if (!msg.empty()) {
      // Matters most for /unsized, where the excess shows only while reading: the bytes past the
      // limit must not reach the sink.
      EXPECT_LE(sink.bytes.size(), 200000u) << c.path;
      EXPECT_EQ(t.done, 0) << c.path << ": the attempt's count is taken back";
    }
  }
}

TEST_F(PatchServer, DocumentsHeldInMemoryHaveCaps) {
  // The caps depend on the path. One byte over 1 << 20 (1048576) is refused for status.json, while
  // news.json may hold four times as much. The manifest declares no length, so passing 32 << 20
  // (33554432) is noticed only by counting what arrives.
  srv.set("/launcher/status.json", reply{.body = std::string((1 << 20) + 1, ' ')});
  srv.set("/launcher/news.json", reply{.body = std::string(4 << 20, ' ')});
  srv.set("/launcher/manifest.signed", reply{.body = std::string((32 << 20) + 1, ' '), .withoutLength = true});
  std::string body;
  EXPECT_EQ(get("/launcher/status.json", nullptr, body), "the server declares 1048577 bytes, more than 1048576 bytes");
  EXPECT_EQ(get("/launcher/news.json", nullptr, body), "");
  EXPECT_EQ(body.size(), size_t(4 << 20));
  try {
    download("/launcher/manifest.signed", nullptr);
    ADD_FAILURE();
  } catch (const failure& f) {
    EXPECT_STREQ(f.what(), "the server's manifest is too large (the server sent more than 33554432 bytes)");
  }
}

TEST_F(PatchServer, ReusesConnectionsAndServesThreadsAtOnce) {
  srv.set("/launcher/news.json", reply{.body = "[]"});
  srv.set("/launcher/status.json", reply{.body = "{\"online\":true}"});
  std::string body;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(get(i % 2 ? "/launcher/news.json" : "/launcher/status.json", nullptr, body), "");
  }
  // Checked before the workers start, since requests running side by side may need connections of
  // their own.
  EXPECT_EQ(srv.connections(), 1);

  std::vector<std::thread> workers;
  // Atomic because the workers add to it at once: 4 threads with 10 requests each make 40. It is
  // read only after the joins.
  std::atomic<int> good{0};
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        std::string b;
        if (get("/launcher/news.json", nullptr, b) == "" && b == "[]") ++good;
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(good, 40);
}

TEST_F(PatchServer, SlowReadersGetEveryByteInOrderWhileTheirTransfersWait) {
  // Readers slower than the link: each transfer pauses while its reader is
  // behind and goes on where it stopped, beside the others'.
  const std::string big = pattern(3 << 20);
  srv.set("/big", reply{.body = big});
  std::vector<std::thread> readers;
  std::atomic<int> whole{0};
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      std::string got;
      // Calls the transport directly, so the chunk callback itself can be slow. The reader's
      // thread sleeps inside it.
      std::string err = httpGet(
          srv.url() + "/big", 10s, [](const httpHead& h) { return h.status == 200; },
          [&](std::string_view chunk) {
            // Only the first 1 MiB of the 3 MiB is taken slowly. That makes the transfer wait and
            // resume, and the fast remainder helps it finish within 10 seconds.
            if (got.size() < (1u << 20)) std::this_thread::sleep_for(3ms);
            got.append(chunk);
          });
      if (err == "" && got == big) ++whole;
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(whole, 3);
}

}  // namespace yd
