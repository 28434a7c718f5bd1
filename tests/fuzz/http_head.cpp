// The head of an HTTP response as the launcher's client reads it: the input
// is what a hostile server sends back, whole, to a real request over
// loopback. Whatever it is, the exchange ends (no hang, no crash) and what
// reaches the caller is consistent: one head, a status curl accepted, and a
// body never longer than a declared length.
//
// Every request goes to the loopback server, redirects included: it is also
// the process's proxy, so no Location can lead beyond the machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_files.h"
#include "platform/http.h"

namespace {

std::mutex answerLock;
std::string answer;

void serve(int listener) {
  for (;;) {
    int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) continue;
    // The request's head, then the answer whole, then the end of it.
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, size_t(n));
    }
    std::string reply;
    {
      std::lock_guard<std::mutex> hold(answerLock);
      reply = answer;
    }
    for (size_t at = 0; at < reply.size();) {
      ssize_t n = ::send(c, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += size_t(n);
    }
    ::shutdown(c, SHUT_WR);
    while (::recv(c, buf, sizeof buf, 0) > 0) {
    }
    ::close(c);
  }
}

std::string start() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("loopback server");
    std::abort();
  }
  std::thread(serve, s).detach();
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::setenv(v, url.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  return url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yd;
  static const std::string url = start();
  {
    std::lock_guard<std::mutex> hold(answerLock);
    answer.assign(fuzz::input(data, size));
  }
  int heads = 0;
  httpHead seen;
  uint64_t body = 0;
  std::string error = httpGet(
      url + "/launcher/manifest.json", std::chrono::milliseconds(5000),
      [&](const httpHead& h) {
        ++heads;
        seen = h;
        FUZZ_CHECK(h.status >= 0 && h.status <= 999);
        FUZZ_CHECK(!h.length || *h.length >= 0);
        return true;
      },
      [&](std::string_view piece) {
        FUZZ_CHECK(!piece.empty() && piece.size() <= httpChunkSize);
        body += piece.size();
      });
  FUZZ_CHECK(heads <= 1);
  if (error.empty()) {
    FUZZ_CHECK(heads == 1);
    if (seen.length) FUZZ_CHECK(body == uint64_t(*seen.length));
  }
  if (seen.length && heads == 1) FUZZ_CHECK(body <= uint64_t(*seen.length));
  return 0;
}
