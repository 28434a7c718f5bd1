// The log for support against real files in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "core/server/launcher_log.h"
#include "temp_dir.h"

namespace yd {
using namespace yd::testing;

namespace {

// Opens the log at `path`, collecting what it reports; closes it at the end.
struct openedLog {
  explicit openedLog(const std::string& path) {
    openLog(path, [this](const std::string& why) { reports.push_back(why); });
  }
  ~openedLog() { closeLog(); }
  std::vector<std::string> reports;
};

const std::string publicKey = "ed25519:3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const std::string secretHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

}  // namespace

TEST(LauncherLog, AppendsTimeStampedLinesAndWritesNothingWhileClosed) {
  tempDir dir;
  const std::string path = dir.at("launcher.log");
  logLine("before any log");
  EXPECT_FALSE(std::filesystem::exists(path));
  plant(path, "an earlier run\n");
  {
    openedLog log(path);
    logLine("Checking for updates...");
    logLine("outcome: failed: cannot download /x\nsecond line");
    EXPECT_TRUE(log.reports.empty());
  }
  logLine("after closing");
  std::string text = slurp(path);
  std::regex expected(
      "an earlier run\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z Checking for updates\\.\\.\\.\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z outcome: failed: cannot download /x\n"
      "    second line\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(LauncherLog, KeepsTheLastMebibyteAndMovesOlderLinesToTheNumberedFile) {
  tempDir dir;
  const std::string path = dir.at("launcher.log"), older = path + ".1";
  plant(older, "a rotation long ago\n");
  const std::string filler(1000, 'x');
  {
    openedLog log(path);
    for (int i = 0; i < 1100; ++i) logLine(std::to_string(i) + " " + filler);
    EXPECT_TRUE(log.reports.empty());
  }
  std::string now = slurp(path), before = slurp(older);
  EXPECT_LE(now.size(), logLimit);
  EXPECT_LE(before.size(), logLimit);
  EXPECT_GT(now.size() + before.size(), 1100u * 1000u) << "no line is lost at a rotation";
  EXPECT_EQ(before.find("a rotation long ago"), std::string::npos) << "the earlier .1 is replaced";
  EXPECT_NE(before.find("Z 0 xxx"), std::string::npos);
  EXPECT_NE(now.find("Z 1099 xxx"), std::string::npos);
  EXPECT_EQ(now.find("Z 0 xxx"), std::string::npos);
  // Lines are never cut across the two files.
  EXPECT_EQ(now.substr(0, 2), "20");
  EXPECT_EQ(before.back(), '\n');

  // A log already at its limit moves on before the first new line.
  plant(path, std::string(logLimit, 'y'));
  {
    openedLog log(path);
    logLine("the next run");
  }
  EXPECT_EQ(slurp(older), std::string(logLimit, 'y'));
  EXPECT_NE(slurp(path).find("Z the next run\n"), std::string::npos);
}

TEST(LauncherLog, LeavesOutEveryKeyThatALineNames) {
  tempDir dir;
  const std::string path = dir.at("launcher.log");
  struct {
    std::string line, kept;
  } cases[] = {
      {"the server's manifest is not signed by this realm's key (it names the key " + publicKey + ")",
       "(it names the key ed25519:[key left out])"},
      {"ed25519-secret:" + secretHex, "ed25519-secret:[key left out]"},
      {"key " + publicKey.substr(8) + "\nsignature 00", "key [key left out]\n    signature 00"},
      // Shorter runs of digits (blob keys, sizes) stay as they are.
      {"request failed: /tpr/wow/data/ab/cd/abcdef0123456789abcdef0123456789: 404 Not Found",
       "/tpr/wow/data/ab/cd/abcdef0123456789abcdef0123456789: 404 Not Found"},
  };
  {
    openedLog log(path);
    for (auto& c : cases) logLine(c.line);
  }
  std::string text = slurp(path);
  EXPECT_EQ(text.find(publicKey.substr(8)), std::string::npos) << text;
  EXPECT_EQ(text.find(secretHex), std::string::npos) << text;
  for (auto& c : cases) EXPECT_NE(text.find(c.kept), std::string::npos) << c.line << "\n" << text;
}

TEST(LauncherLog, ALogThatCannotBeWrittenIsReportedOnceAndStopsNothing) {
  tempDir dir;
  {
    openedLog log(dir.at("no such folder", "launcher.log"));
    logLine("one");
    logLine("two");
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_NE(log.reports[0].find("no such folder"), std::string::npos) << log.reports[0];
  }
  // A rotation that fails (a folder where the older file goes): the log
  // stops there, told once, and the lines before stay.
  const std::string path = dir.at("launcher.log");
  std::filesystem::create_directories(path + ".1" + std::string(1, pathSeparator) + "inside");
  plant(path, std::string(logLimit - 100, 'z'));
  {
    openedLog log(path);
    logLine("fits");
    logLine(std::string(200, 'w'));
    logLine("after the failure");
    EXPECT_EQ(log.reports.size(), 1u);
  }
  std::string text = slurp(path);
  EXPECT_NE(text.find("Z fits\n"), std::string::npos);
  EXPECT_EQ(text.find("after the failure"), std::string::npos);
}

TEST(LauncherLog, LinesFromManyThreadsStayWhole) {
  tempDir dir;
  const std::string path = dir.at("launcher.log");
  {
    openedLog log(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i)
          logLine("thread " + std::to_string(t) + " line " + std::string(50, char('a' + t)));
      });
    for (auto& th : threads) th.join();
  }
  std::string text = slurp(path);
  std::regex whole("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z thread (\\d) line ([a-h])\\2{49}");
  size_t lines = 0;
  for (size_t at = 0; at < text.size(); ++lines) {
    size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(at, end - at);
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    at = end + 1;
  }
  EXPECT_EQ(lines, 1600u);
}

TEST(LoggedURL, DropsAUserAndPasswordBeforeTheHost) {
  struct {
    std::string url, logged;
  } cases[] = {
      {"https://patch.example.org", "https://patch.example.org"},
      {"https://op:s3cret@patch.example.org:8443/yd", "https://patch.example.org:8443/yd"},
      {"http://127.0.0.1:8080/a@b", "http://127.0.0.1:8080/a@b"},
  };
  for (auto& c : cases) EXPECT_EQ(loggedURL(c.url), c.logged) << c.url;
}

}  // namespace yd
