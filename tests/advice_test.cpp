#include "core/server/advice.h"

#include <gtest/gtest.h>

#include "core/base/build_settings.h"
#include "core/server/patch_server.h"
#include "failure_of.h"
#include "platform/files.h"
#include "platform/http.h"
#include "temp_dir.h"
#include "test_server.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "read_fault.h"
#endif

namespace yd {
using namespace yd::testing;
using namespace std::chrono_literals;

namespace {

// The line the player sees for what a real download from `url` fails with.
std::string adviceFromDownload(const std::string& url, const std::string& path) {
  std::string savedServer = server;
  auto savedPause = retryPause, savedLimit = exchangeLimit;
  server = url;
  retryPause = 0ms;
  exchangeLimit = 10s;
  std::string message = failureOf([&] { download(path, nullptr); });
  server = savedServer;
  retryPause = savedPause;
  exchangeLimit = savedLimit;
  EXPECT_NE(message, "") << url << path;
  return adviceFor(message, "patch.example.org");
}

const std::string noAnswer =
    "patch.example.org does not answer: either the realm's server or your internet connection is down.";

}  // namespace

// Each cause as this platform's own client words it, from a loopback server
// that produces it.
TEST(Advice, NamesWhatARealDownloadRanInto) {
  EXPECT_EQ(adviceFromDownload(testServer::refusingUrl(), "/launcher/manifest.json"), noAnswer);

  testServer srv;
  srv.set("/launcher/manifest.json", reply{500});
  EXPECT_EQ(adviceFromDownload(srv.url(), "/launcher/manifest.json"),
            "The realm's server answered with an error (500 Internal Server Error): try again later, and tell the "
            "realm's support if it lasts.");
  srv.set("/tpr/gone", reply{404});
  EXPECT_EQ(adviceFromDownload(srv.url(), "/tpr/gone"),
            "The realm's server answered with an error (404 Not Found): try again later, and tell the realm's "
            "support if it lasts.");
  srv.set("/launcher/cut", reply{200, "", std::string(5000, 'x'), {}, false, 100});
  EXPECT_EQ(adviceFromDownload(srv.url(), "/launcher/cut"), noAnswer) << "a transfer that broke off";
}

// A write that the disk refuses for want of space, in the platform's words.
TEST(Advice, NamesAFullDisk) {
#ifdef _WIN32
  // What the system says of ERROR_DISK_FULL, as files.cpp passes it on.
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_DISK_FULL,
                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  std::string message = "cannot write data.042: " + std::string(text);
#else
  tempDir dir;
  const std::string path = dir.at("data.042");
  stagingFile f(path);
  diskFull fault(path);
  std::string message = failureOf([&] { f.writeAt(0, std::string(65536, 'x')); });
#endif
  ASSERT_NE(message, "");
  EXPECT_EQ(adviceFor(message, "patch.example.org"),
            "The disk is full: free some space on the drive that holds the game folder and try again.")
      << message;
}

// Texts no test can produce without leaving the machine (a name lookup) or
// without a TLS server (the certificate cases, which the console tool's TLS
// test meets for real), as each platform's client words them.
TEST(Advice, TellsTheCausesApartByTheirPlatformWords) {
  const std::string untrusted =
      "The connection to patch.example.org is not trusted: its certificate does not check out. If the realm has a "
      "certificate authority of its own, install it as the realm's instructions say; otherwise check this "
      "computer's date and time.";
  const std::string noName = "patch.example.org cannot be found: check your internet connection.";
  const struct {
    const char* error;
    const std::string& advice;
  } cases[] = {
#ifdef _WIN32
      {"The server name or address could not be resolved", noName},
      {"A security error occurred", untrusted},
      {"An error occurred in the secure channel support", untrusted},
      {"The certificate authority is invalid or incorrect", untrusted},
      {"The date in the certificate is invalid or has expired", untrusted},
      {"A connection with the server could not be established", noAnswer},
      {"The operation timed out", noAnswer},
#else
      {"Could not resolve host: patch.example.org", noName},
      {"SSL certificate problem: self-signed certificate in certificate chain", untrusted},
      {"SSL certificate problem: certificate has expired", untrusted},
      {"SSL: no alternative certificate subject name matches target host name 'patch.example.org'", untrusted},
      {"Failed to connect to patch.example.org port 443 after 0 ms: Couldn't connect to server", noAnswer},
      {"Operation timed out after 600000 milliseconds with 0 bytes received", noAnswer},
#endif
  };
  for (const auto& c : cases) {
    std::string message = "cannot download /launcher/manifest.signed: " + std::string(c.error) + " (is the server up?)";
    EXPECT_EQ(adviceFor(message, "patch.example.org"), c.advice) << c.error;
  }
  // What the launcher cannot tell apart gets no line: the failure's own text says it.
  for (const char* other : {"the server's manifest is not signed by this realm's key",
                            "cannot download /launcher/manifest.signed: body too long (is the server up?)",
                            "cannot download /x: 2000 things (is the server up?)"})
    EXPECT_EQ(adviceFor(other, "patch.example.org"), "") << other;
}

TEST(Advice, HostOfABaseUrl) {
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://patch.example.org", "patch.example.org"},
      {"http://127.0.0.1:8080", "127.0.0.1"},
      {"https://user@patch.example.org:8443/base", "patch.example.org"},
      {"http://[::1]:8080", "[::1]"},
      {"patch.example.org", "patch.example.org"},
  };
  for (const auto& c : cases) EXPECT_EQ(hostOf(c.url), c.host) << c.url;
}

}  // namespace yd
