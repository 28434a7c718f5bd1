/*
 * Runs a small HTTP/1.1 server on the loopback address inside the test process, with scripted
 * replies and faults, and records what clients asked for. One thread accepts connections and
 * starts a thread for each, which reads a request head, picks a reply, fits it to the conditional,
 * gzip and range headers, and sends it whole, paced, trickled, cut or stalled. The test and these
 * threads share settings, counters and the list of open sockets, mostly under m_. Socket waits
 * poll stopping_ and timed waits sleep on stopped_, so the destructor can join every thread.
 */
#include "test_server.h"

#include <cctype>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/server/status_text.h"

namespace yd::testing {

namespace {

#ifdef _WIN32
using socket_t = SOCKET;
void closeSocket(socket_t s) { closesocket(s); }
constexpr int shutBoth = SD_BOTH;
// Windows raises no signal for a send on a closed connection, so no flag is needed.
constexpr int noSignal = 0;
struct winsock {
  winsock() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  }
};
#else
using socket_t = int;
void closeSocket(socket_t s) { ::close(s); }
constexpr int shutBoth = SHUT_RDWR;
constexpr int noSignal = MSG_NOSIGNAL;  // a client that hung up must not end the test process
struct winsock {};
#endif

// The caller owns the returned socket and decides whether to listen on it.
socket_t bound(int& port) {
  // Winsock must be started before the first socket call. A local static does that once, even with
  // several threads; elsewhere the struct is empty.
  [[maybe_unused]] static winsock started;
  socket_t s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so servers in parallel tests do not collide;
  // getsockname then reads back which one it was.
  a.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("test server: bind failed");
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  port = ntohs(a.sin_port);
  return s;
}

}  // namespace

testServer::testServer() {
  socket_t s = bound(port_);
  ::listen(s, 16);
  // Set before the thread starts, because acceptLoop reads it. The socket is already listening, so
  // a client may connect as soon as the constructor returns.
  listener_ = intptr_t(s);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

testServer::~testServer() {
  {
    std::lock_guard<std::mutex> l(m_);
    // Set under the lock so that a thread which has just tested its wait condition cannot miss the
    // notification below.
    stopping_ = true;
    // Only shut down here; each serve thread closes its own socket.
    for (intptr_t s : open_) ::shutdown(socket_t(s), shutBoth);
  }
  stopped_.notify_all();
  // The acceptor goes first because it is what adds to threads_. The joins run without the lock,
  // which serve needs in order to finish.
  acceptor_.join();
  for (auto& t : threads_) t.join();
  closeSocket(socket_t(listener_));
}

std::string testServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string testServer::refusingUrl() {
  int port = 0;
  socket_t s = bound(port);  // bound, never listening: the port is ours and refuses
  closeSocket(s);
  return "http://127.0.0.1:" + std::to_string(port);
}

void testServer::serveFolder(const std::string& folder) {
  std::lock_guard<std::mutex> l(m_);
  folder_ = folder;
}

void testServer::set(const std::string& path, reply r) {
  set(path, [r](int) { return r; });
}

// The callback receives the request's number for this path, 1 for the first. Setting a path again
// replaces the reply but does not restart the count.
void testServer::set(const std::string& path, std::function<reply(int)> perRequest) {
  std::lock_guard<std::mutex> l(m_);
  replies_[path] = std::move(perRequest);
}

// Counts requests under way, not open sockets, so an idle connection takes no slot. Zero means no
// limit. `overflow` gets a count of its own, starting at 1.
void testServer::limitConnections(int most, std::function<reply(int)> overflow) {
  std::lock_guard<std::mutex> l(m_);
  most_ = most;
  overflow_ = std::move(overflow);
}

void testServer::paceAnswers(int64_t bytesPerSecond) {
  std::lock_guard<std::mutex> l(m_);
  pace_ = bytesPerSecond;
}

int testServer::mostAtOnce() const {
  std::lock_guard<std::mutex> l(m_);
  return peak_;
}

// Counted in `answer`, so requests turned away by the connection limit are not included, though
// lastRequest does record them.
int testServer::requests(const std::string& path) const {
  std::lock_guard<std::mutex> l(m_);
  auto i = requests_.find(path);
  return i == requests_.end() ? 0 : i->second;
}

std::string testServer::lastRequest(const std::string& path) const {
  std::lock_guard<std::mutex> l(m_);
  auto i = heads_.find(path);
  return i == heads_.end() ? "" : i->second;
}

namespace {
// The value of header `name` in a request head, or "".
std::string headerOf(const std::string& head, const std::string& name) {
  std::string lower = head;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // The line break in front ties the name to the start of a line; without it "range:" would also
  // be found inside "if-range:". `name` must be lower case, while the value is cut from the
  // original head and keeps its case.
  std::string key = "\r\n" + name + ":";
  size_t at = lower.find(key);
  if (at == std::string::npos) return "";
  size_t from = at + key.size(), to = head.find("\r\n", from);
  std::string v = head.substr(from, to == std::string::npos ? std::string::npos : to - from);
  while (!v.empty() && v.front() == ' ') v.erase(0, 1);
  return v;
}

// Answers "bytes=A-B,C-,..." on `r` as `how` says; spans it cannot read
// leave the whole body.
void answerSpans(reply& r, const std::string& list, rangeAnswers how) {
  const size_t size = r.body.size();
  std::vector<std::pair<size_t, size_t>> spans;  // [first, last]
  // For "0-3,8-" on a ten-byte body, the first turn ends at the comma and stores {0, 3}; the
  // second finds no comma, stores {8, 9} and moves `at` past the end.
  for (size_t at = 0; at <= list.size();) {
    size_t comma = list.find(',', at);
    std::string one = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    at = comma == std::string::npos ? list.size() + 1 : comma + 1;
    size_t dash = one.find('-');
    if (dash == std::string::npos || dash == 0) return;
    size_t first = std::stoul(one.substr(0, dash));
    // On an empty body size - 1 wraps round, but the next check returns before the value is used.
    size_t last = dash + 1 < one.size() ? std::stoul(one.substr(dash + 1)) : size - 1;
    if (first > last || first >= size) return;
    spans.emplace_back(first, std::min(last, size - 1));
  }
  // Under `one`, a list of several spans is ignored and the whole body goes out with its status
  // unchanged.
  if (spans.empty() || (how == rangeAnswers::one && spans.size() > 1)) return;
  if (how == rangeAnswers::single && spans.size() > 1) {
    r.status = 416;
    r.headers += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
    r.body.clear();
    return;
  }
  auto span = [&](std::pair<size_t, size_t> s) {
    return "bytes " + std::to_string(s.first) + "-" + std::to_string(s.second) + "/" + std::to_string(size);
  };
  r.status = 206;
  if (spans.size() == 1 || how == rangeAnswers::first) {
    r.headers += "Content-Range: " + span(spans[0]) + "\r\n";
    // Both ends are inclusive, hence the + 1: {8, 9} is two bytes.
    r.body = r.body.substr(spans[0].first, spans[0].second - spans[0].first + 1);
    return;
  }
  const std::string boundary = "00000000000000000042";
  std::string body;
  for (auto& s : spans)
    body += "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: " + span(s) +
            "\r\n\r\n" + r.body.substr(s.first, s.second - s.first + 1);
  body += "\r\n--" + boundary + "--\r\n";
  r.headers += "Content-Type: multipart/byteranges; boundary=" + boundary + "\r\n";
  r.body = std::move(body);
}
}  // namespace

int64_t testServer::bytesSent(const std::string& path) const {
  std::lock_guard<std::mutex> l(m_);
  auto i = sent_.find(path);
  return i == sent_.end() ? 0 : i->second;
}

// Waits until `s` has something to read, or the server stops (false). It
// polls: under wine a shut-down socket does not wake a blocked accept or recv.
bool testServer::readable(intptr_t socket) const {
  socket_t s = socket_t(socket);
  while (!stopping_) {
    // select overwrites the set, and on some systems the timeout, so both are built anew each
    // turn. The 50 ms timeout bounds how long a stop goes unnoticed.
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    timeval tv{0, 50000};
    // An error also counts as readable, leaving the following accept or recv to report it.
    if (::select(int(s + 1), &r, nullptr, nullptr, &tv) != 0) return true;
  }
  return false;
}

// Sends `data` in pieces small enough to fit a socket that polls writable, so
// that a client which stops reading cannot hold the server past its end: under
// wine a shut-down socket does not wake a blocked send either.
bool testServer::sendAll(intptr_t socket, std::string_view data) const {
  socket_t s = socket_t(socket);
  while (!data.empty()) {
    fd_set w;
    FD_ZERO(&w);
    FD_SET(s, &w);
    timeval tv{0, 50000};
    int ready = ::select(int(s + 1), nullptr, &w, nullptr, &tv);
    if (stopping_ || ready < 0) return false;
    if (ready == 0) continue;
    auto n = ::send(s, data.data(), int(std::min<size_t>(data.size(), 16384)), noSignal);
    if (n <= 0) return false;
    // send may take less than it was offered, so only the accepted bytes are dropped.
    data.remove_prefix(size_t(n));
  }
  return true;
}

void testServer::acceptLoop() {
  socket_t l = socket_t(listener_);
  while (readable(listener_)) {
    socket_t c = ::accept(l, nullptr, nullptr);
    std::lock_guard<std::mutex> g(m_);
    // Checked again under the lock the destructor uses: a connection is either in open_ before the
    // sockets there are shut down, or closed right here.
    if (stopping_) {
      closeSocket(c);
      break;
    }
    ++connections_;
    open_.push_back(intptr_t(c));
    threads_.emplace_back([this, c] { serve(intptr_t(c)); });
  }
}

reply testServer::answer(const std::string& path) {
  std::function<reply(int)> f;
  int n;
  std::string folder;
  {
    std::lock_guard<std::mutex> l(m_);
    n = ++requests_[path];
    auto i = replies_.find(path);
    if (i != replies_.end()) f = i->second;
    folder = folder_;
  }
  // Called after the lock is released, so a callback may take its time or use the server's own
  // locking methods.
  if (f) return f(n);
  if (!folder.empty() && path.find("..") == std::string::npos) {
    std::ifstream in(folder + path, std::ios::binary);
    if (in) return reply{.body = std::string(std::istreambuf_iterator<char>(in), {})};
  }
  return reply{.status = 404, .body = "404 page not found\n"};
}

// Reads one request head into `head`; false when the client or the server is done.
bool testServer::nextRequest(intptr_t socket, std::string& pending, std::string& head) const {
  size_t end;
  char buf[4096];
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!readable(socket)) return false;
    auto n = ::recv(socket_t(socket), buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending.append(buf, size_t(n));
  }
  head = pending.substr(0, end);
  // Bytes after the empty line belong to the next request and wait in `pending` for the next call.
  pending.erase(0, end + 4);
  return true;
}

void testServer::serve(intptr_t socket) {
  socket_t s = socket_t(socket);
  std::string pending, request;
  bool dropped = false;
  while (nextRequest(socket, pending, request)) {
    // "GET /path HTTP/1.1"
    size_t a = request.find(' '), b = request.find(' ', a + 1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the two characters "/a".
    std::string path = request.substr(a + 1, b - a - 1);
    bool over = false;
    {
      std::lock_guard<std::mutex> l(m_);
      // Test and increment share one lock, so two connections cannot both take the last slot.
      over = most_ > 0 && busy_ >= most_;
      if (!over) peak_ = std::max(peak_, ++busy_);
    }
    reply r = over ? overflow_(++overflowed_) : answer(path);
    // The request is under way until its answer is sent.
    auto finish = [&] {
      // `over` doubles as a done mark: an overflow request holds no slot, and a second call after
      // the first does nothing.
      if (over) return;
      std::lock_guard<std::mutex> l(m_);
      --busy_;
      over = true;
    };
    {
      std::lock_guard<std::mutex> l(m_);
      heads_[path] = request;
    }
    // Both validators are compared as plain text, with no date parsing. The 304 set here also
    // keeps the range code below from acting, since that asks for 200.
    if (r.status == 200 && ((!r.etag.empty() && headerOf(request, "if-none-match") == r.etag) ||
                            (!r.lastModified.empty() && headerOf(request, "if-modified-since") == r.lastModified))) {
      r.status = 304;
      r.body.clear();
      r.gzipped.clear();
    }
    if (!r.lastModified.empty()) r.headers += "Last-Modified: " + r.lastModified + "\r\n";
    if (!r.gzipped.empty() && headerOf(request, "accept-encoding").find("gzip") != std::string::npos) {
      // Swapped in before the range code, so offsets there count compressed bytes.
      r.body = r.gzipped;
      r.headers += "Content-Encoding: gzip\r\n";
    }
    std::string range = headerOf(request, "range"), ifRange = headerOf(request, "if-range");
    if (r.ranges && r.status == 200 && range.rfind("bytes=", 0) == 0 && (ifRange.empty() || ifRange == r.etag)) {
      // Reads only the first number and answers to the end of the body: "bytes=100-199" on 250
      // bytes gives "bytes 100-249/250". A start past the end leaves the whole body.
      size_t from = std::stoul(range.substr(6));
      if (from < r.body.size()) {
        r.headers += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(r.body.size() - 1) + "/" +
                     std::to_string(r.body.size()) + "\r\n";
        r.status = 206;
        r.body = r.body.substr(from);
      }
    }
    else if (ranges_ != rangeAnswers::none && r.status == 200 && !r.ranges && range.rfind("bytes=", 0) == 0)
      answerSpans(r, range.substr(6), ranges_);
    if (!r.etag.empty()) r.headers += "ETag: " + r.etag + "\r\n";

    std::string reason = r.reason.empty() ? statusText(r.status, "").substr(3) : " " + r.reason;
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + reason + "\r\n";
    // Taken before the body is cut or stalled below, so the client is promised more than it gets.
    int64_t length = r.declaredLength.value_or(int64_t(r.body.size()));
    if (!r.withoutLength) head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (r.withoutLength) head += "Connection: close\r\n";
    head += r.headers;
    head += "\r\n";
    std::string_view body = r.body;
    if (r.cutAfter >= 0) body = body.substr(0, size_t(r.cutAfter));
    if (r.stallAfter >= 0) body = body.substr(0, size_t(r.stallAfter));
    if (r.drop) {
      linger reset{1, 0};  // closing then resets the connection
      ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
      // Skips the shutdown after the loop, which would end the connection in the orderly way
      // first.
      dropped = true;
      finish();
      break;
    }
    // Kept because `finish` sets `over` for each request, and keepOpen still has to know which
    // kind this was.
    bool overflow = over;
    int64_t pace = 0;
    {
      std::lock_guard<std::mutex> l(m_);
      if (!overflow && r.trickleMs == 0) pace = pace_;
    }
    if (pace > 0) {
      // Pieces of a twentieth of a second, each due when the rate allows.
      const size_t piece = size_t(std::max<int64_t>(1, pace / 20));
      const auto began = std::chrono::steady_clock::now();
      bool sent = sendAll(socket, head);
      for (size_t i = 0; i < body.size() && sent;) {
        std::string_view part = body.substr(i, piece);
        if (!(sent = sendAll(socket, part))) break;
        i += part.size();
        std::unique_lock<std::mutex> l(m_);
        sent_[path] += int64_t(part.size());
        // Due times count from the start, so delays do not add up. At 1000 bytes a second a piece
        // is 50 bytes, and the second is due after 50 ms.
        auto due = began + std::chrono::microseconds(int64_t(i) * 1000000 / pace);
        if (i < body.size() && stopped_.wait_until(l, due, [this] { return bool(stopping_); })) sent = false;
      }
      finish();
      if (!sent) break;
      if (r.cutAfter >= 0 || r.withoutLength || length != int64_t(r.body.size())) break;
      if (r.stallAfter >= 0) {
        std::unique_lock<std::mutex> l(m_);
        stopped_.wait(l, [this] { return bool(stopping_); });
        break;
      }
      continue;
    }
    if (r.trickleMs > 0) {
      bool stopped = !sendAll(socket, head);
      for (size_t i = 0; i < body.size() && !stopped; i += r.trickleBytes) {
        std::string_view piece = body.substr(i, r.trickleBytes);
        if (!sendAll(socket, piece)) break;
        std::unique_lock<std::mutex> l(m_);
        sent_[path] += int64_t(piece.size());
        stopped = stopped_.wait_for(l, std::chrono::milliseconds(r.trickleMs), [this] { return bool(stopping_); });
      }
      finish();
      break;
    }
    {
      // Counted before sending, so a test whose client already has the body cannot read a count
      // without it.
      std::lock_guard<std::mutex> l(m_);
      sent_[path] += int64_t(body.size());
    }
    bool sent = sendAll(socket, head) && sendAll(socket, body);
    // Frees the slot before a stall, so a stalled answer does not count against the limit.
    finish();
    if (!sent) break;
    if (r.stallAfter >= 0) {
      std::unique_lock<std::mutex> l(m_);
      stopped_.wait(l, [this] { return bool(stopping_); });
      break;
    }
    // The connection is reused only if the client can tell where this body ended; otherwise
    // closing has to mark the end.
    bool keepOpen = !overflow && r.cutAfter < 0 && !r.withoutLength && length == int64_t(r.body.size());
    if (!keepOpen) break;
  }
  if (!dropped) ::shutdown(s, shutBoth);
  // Leaving the list and closing happen under one lock, so the destructor cannot shut down a
  // descriptor that is already closed and perhaps reused.
  std::lock_guard<std::mutex> l(m_);
  open_.erase(std::find(open_.begin(), open_.end(), socket), open_.end());
  closeSocket(s);
}

}  // namespace yd::testing
