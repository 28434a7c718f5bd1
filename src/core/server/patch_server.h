#pragma once
// All traffic with the patch server: GETs of `server` + path. `get` makes one
// attempt and returns an error text; `download` makes three and raises the
// failure the player sees. Every form runs on the same single-attempt code,
// which counts each body chunk into the tracker when one is given and takes
// the attempt's count back when the attempt fails.
#include <chrono>
#include <string>
#include <string_view>

#include "core/server/tracker.h"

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

// One GET of `path` (beginning with "/"). Returns "" and the whole body in
// `body`, or the error text: the status text ("404 Not Found") for any final
// status but 200, else the HTTP client's own words. Never raises, except
// what the status hooks raise.
std::string get(const std::string& path, tracker* t, std::string& body);

// Up to three attempts of get; returns the first body that arrives whole.
// After the third failure raises "cannot download <path>: <last error> (is
// the server up?)".
std::string download(const std::string& path, tracker* t);
// The same, streaming the body into `sink`.
void download(const std::string& path, tracker* t, byteSink& sink);

}  // namespace yd
