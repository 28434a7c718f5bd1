#pragma once
// All traffic with the patch server: GETs of `server` + path. `get` makes one
// attempt and returns an error text; `download` makes three and raises the
// failure the player sees. Every form runs on the same single-attempt code,
// which counts each body chunk into the tracker when one is given and takes
// the attempt's count back when the attempt fails.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/server/tracker.h"
#include "platform/http.h"

namespace yd {

// Receives a body as it arrives, so that a large blob need not be held in
// memory. Every attempt starts with begin(), which must discard whatever a
// failed earlier attempt wrote. A failure raised by the sink ends the
// download at once: it is not retried.
class byteSink {
 public:
  virtual ~byteSink() = default;
  virtual void begin() = 0;
  virtual void write(std::string_view chunk) = 0;
};

// How long one exchange may take, from connecting to the body's last byte,
// and the pause after each failed attempt of `download`. Set once before any
// worker starts; tests shorten them.
extern std::chrono::milliseconds exchangeLimit;  // 600 s
extern std::chrono::milliseconds retryPause;     // 2 s

// What a body may be, as the caller knows beforehand. A body longer than
// `most` bytes is read no further than its first byte too many; a response
// whose declared Content-Length is larger (with `exact`: differs at all) is
// refused before its body is read. Either ends a download at once, without
// more attempts, with `what` followed by the figures in parentheses.
struct bodyLimit {
  int64_t most = -1;  // below 0: no bound
  bool exact = false;  // `most` is the body's declared size, not just a cap
  std::string what;
};

// The bound of a body held in memory: documents have caps of their own
// (the manifest 32 MiB, news 4 MiB, status 1 MiB, a build config 16 MiB),
// anything else 32 MiB.
bodyLimit inMemoryLimit(const std::string& path);

// One GET of `path` (beginning with "/"). Returns "" and the whole body in
// `body`, or the error text: the status text ("404 Not Found") for any final
// status but 200, else the HTTP client's own words, or the figures of a body
// past inMemoryLimit. Never raises, except what the status hooks raise.
std::string get(const std::string& path, tracker* t, std::string& body);

// Whether the current `server` has answered one of these exchanges over
// HTTP/2 in this process: the blob downloads then start with as many
// requests in flight as one connection carries, not one round trip later.
bool serverSpeaksHttp2();

// A request with header lines of its own, whose caller reads the head of the
// answer: a conditional request, to which "304 Not Modified" is an answer
// (with no body), not an error.
struct conditionalRequest {
  std::vector<std::string> headers;
  httpHead head;  // of the attempt that succeeded
};
// get and download with `request`'s headers, in memory within inMemoryLimit.
std::string get(const std::string& path, conditionalRequest& request, std::string& body);
std::string download(const std::string& path, conditionalRequest& request);

// Up to three attempts of get; returns the first body that arrives whole.
// After the third failure raises "cannot download <path>: <last error> (is
// the server up?)". The body is bounded by inMemoryLimit.
std::string download(const std::string& path, tracker* t);
// The same, streaming the body into `sink`, within `limit`.
void download(const std::string& path, tracker* t, byteSink& sink, const bodyLimit& limit = {});

}  // namespace yd
