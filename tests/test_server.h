#pragma once
// A patch server for tests that really listens on loopback: it serves a
// folder tree and fixed replies by path, and misbehaves on request. It speaks
// just enough HTTP/1.1 for GETs, keeps connections open between requests,
// and counts requests per path and accepted connections.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace yd::testing {

// One answer, with its faults.
struct reply {
  int status = 200;
  std::string reason = "";  // empty: the standard phrase of `status`
  std::string body{};
  // Content-Length as declared; nothing: body.size(). A length below the
  // body's sends the whole body anyway and then closes the connection.
  std::optional<int64_t> declaredLength{};
  bool withoutLength = false;  // no Content-Length: the body ends when the connection closes
  int64_t cutAfter = -1;       // close the connection after this many body bytes
  int64_t stallAfter = -1;     // send this many body bytes, then nothing until the server stops
  int trickleMs = 0;           // more than 0: the body goes in pieces of trickleBytes, this many ms apart
  size_t trickleBytes = 1;
  std::string headers{};       // more header lines, each ending in "\r\n"
  // Answers "Range: bytes=N-" with 206 and the rest of the body (cutAfter
  // then counts from N), unless an If-Range differs from `etag`.
  bool ranges = false;
  std::string etag{};  // sent as ETag when not empty; an If-None-Match of it gets 304 Not Modified
  std::string lastModified{};  // sent as Last-Modified; an If-Modified-Since of it gets 304 Not Modified
  // Sent instead of the body, with Content-Encoding: gzip, to a request that
  // accepts gzip (nginx's gzip_static); empty: the body to every request.
  std::string gzipped{};
  bool drop = false;   // no answer: the connection is reset (closed at once, unread data discarded)
};

// How a 200 reply answers a Range header, unless the reply answers ranges
// itself (reply::ranges).
enum class rangeAnswers {
  none,   // ignored: the whole body
  one,    // one span: 206; several: the whole body, as nginx does past max_ranges
  first,  // the first span alone, whatever else was asked
  all,    // one span: 206; several: 206 multipart/byteranges
  single, // one span: 206; several: 416 and an empty body, as varnish does
};

class testServer {
 public:
  testServer();  // listens on 127.0.0.1 at a free port
  ~testServer();
  testServer(const testServer&) = delete;
  testServer& operator=(const testServer&) = delete;

  // "http://127.0.0.1:<port>", to use as the server's base URL.
  std::string url() const;

  // Paths without a reply of their own are files under `folder`; a missing
  // file is a 404 Not Found.
  void serveFolder(const std::string& folder);
  // The reply for every request of `path`.
  void set(const std::string& path, reply r);
  // Replies chosen per request: the argument counts this path's requests from 1.
  void set(const std::string& path, std::function<reply(int)> perRequest);

  // Serves at most `most` requests at once, as a server that limits the
  // connections of one address does (nginx's limit_conn counts those with a
  // request under way); any more get `overflow`'s reply (the argument counts
  // them from 1) and lose their connection.
  void limitConnections(int most, std::function<reply(int)> overflow);
  int overflowed() const { return overflowed_; }
  // Sends every answer's body (but an overflow's, or one that trickles of its
  // own) at `bytesPerSecond`, keeping the connection open afterwards: a
  // request then stays under way long enough for a test to see how many
  // run at once. 0: as fast as the socket takes it.
  void paceAnswers(int64_t bytesPerSecond);
  // The most requests that were under way at once (overflows not counted).
  int mostAtOnce() const;

  void answerRanges(rangeAnswers a) { ranges_ = a; }

  int requests(const std::string& path) const;
  // Body bytes sent for `path` over all its requests (a trickled body's as they go).
  int64_t bytesSent(const std::string& path) const;
  // The head of the last request of `path` (request line and header lines).
  std::string lastRequest(const std::string& path) const;
  int connections() const { return connections_; }

  // A base URL at which nothing listens: connections are refused.
  static std::string refusingUrl();

 private:
  bool readable(intptr_t socket) const;
  bool sendAll(intptr_t socket, std::string_view data) const;
  bool nextRequest(intptr_t socket, std::string& pending, std::string& head) const;
  void acceptLoop();
  void serve(intptr_t socket);
  reply answer(const std::string& path);

  intptr_t listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<rangeAnswers> ranges_{rangeAnswers::none};
  std::map<std::string, int64_t> sent_;
  int most_ = 0, busy_ = 0;  // the limit (0: none) and the requests under way
  int peak_ = 0;             // the most under way at once
  int64_t pace_ = 0;         // bytes a second of each answer's body (0: unpaced)
  std::function<reply(int)> overflow_;
  std::atomic<int> overflowed_{0};
  mutable std::mutex m_;
  std::condition_variable stopped_;
  std::string folder_;
  std::map<std::string, std::function<reply(int)>> replies_;
  std::map<std::string, int> requests_;
  std::map<std::string, std::string> heads_;
  std::vector<intptr_t> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace yd::testing
