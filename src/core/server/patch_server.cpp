/*
 * Performs GETs against the global `server` and hands the bodies to a byteSink or a string. The
 * get and download forms all end in attempt, which runs one exchange through two callbacks: onHead
 * judges the status and declared length, onBody bounds, stores and counts the bytes.
 * downloadAttempts repeats attempt and turns its error text and two flags into a retry or one of
 * two failure types. The only state kept between requests is the URL that last answered over
 * HTTP/2, guarded by a mutex.
 */
#include "core/server/patch_server.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/server/launcher_log.h"
#include "core/server/exchange.h"
#include "core/server/unreachable.h"
#include "core/server/status_text.h"
#include "platform/http.h"

namespace yd {

std::chrono::milliseconds exchangeLimit = std::chrono::seconds(600);
std::chrono::milliseconds retryPause = std::chrono::seconds(2);

namespace {

// Appends to the caller's string, which must outlive the sink. Nothing clears it after a failure,
// so a get that returns an error may leave part of a body there.
class stringSink : public byteSink {
 public:
  explicit stringSink(std::string& s) : s_(s) {}
  void begin() override { s_.clear(); }
  void write(std::string_view chunk) override { s_.append(chunk); }

 private:
  std::string& s_;
};

// The server URL that last answered over HTTP/2; tests change `server`
// between updates in one process.
std::mutex http2Mutex;
std::string http2Server;

// Keeps the URL rather than a flag, so that the answer lapses by itself when `server` changes.
// Error statuses count too, since they show the protocol just as well.
void sawAnswer(const httpHead& head) {
  if (!head.http2) return;
  std::lock_guard lock(http2Mutex);
  http2Server = server;
}

// Thrown through the HTTP client to stop reading a body that is too long.
struct pastLimit {};

std::string figure(int64_t n) { return std::to_string(n) + " bytes"; }

// One attempt: the code path under get and both downloads. `limited` tells
// that the error is a body past `limit`, which no retry mends; `unreachable`
// that it is the transport's or a 5xx answer.
std::string attempt(const std::string& path, tracker* t, byteSink& sink, const bodyLimit& limit, bool& limited,
                    bool& unreachable, conditionalRequest* request = nullptr) {
  sink.begin();
  std::string statusError;
  bool answered = false;
  int64_t got = 0;       // what this attempt counted into the tracker
  int64_t received = 0;  // body bytes of this attempt
  limited = false;
  unreachable = false;
  auto onHead = [&](const httpHead& head) {
    answered = true;
    sawAnswer(head);
    // Copied before the status is judged, because a 304 leaves on the next line with statusError
    // still empty: attempt then returns "" and the caller can tell the case only from this head.
    if (request) request->head = head;
    if (request && head.status == 304) return false;
    if (head.status != 200) {
      statusError = statusText(head.status, head.reason);
      unreachable = head.status >= 500 && head.status <= 599;
      return false;
    }
    // With `most` 100, a declared 101 is refused and 100 passes; with `exact`, 99 is refused as
    // well. A response that declares no length gets past here and is bounded by onBody.
    if (limit.most >= 0 && head.length &&
        (limit.exact ? *head.length != limit.most : *head.length > limit.most)) {
      limited = true;
      statusError = "the server declares " + figure(*head.length) +
                    (limit.exact ? ", not " + figure(limit.most) : ", more than " + figure(limit.most));
      return false;
    }
    // A total the owner set stays as it is; a declared length only fills in an unknown one.
    if (t && t->total == 0 && head.length && *head.length > 0) t->total = *head.length;
    return true;
  };
  auto onBody = [&](std::string_view chunk) {
    // Compared by subtraction so that the sum cannot overflow; `received` never exceeds `most`, so
    // the difference is not negative. With `most` 10 and 8 received, a chunk of 3 is over the 2
    // left and throws before the sink sees it.
    if (limit.most >= 0 && int64_t(chunk.size()) > limit.most - received) throw pastLimit{};
    received += int64_t(chunk.size());
    sink.write(chunk);
    if (t) {
      // Counted only after the sink took the chunk, and mirrored in `got`, so that a failure can
      // subtract exactly what this attempt added.
      t->add(int64_t(chunk.size()));
      got += int64_t(chunk.size());
    }
  };
  std::string err;
  try {
    static const std::vector<std::string> none;
    // A bound below 0 would become a huge value as uint64_t, so it is passed as 0.
    err = exchange(server + path, uint64_t(std::max<int64_t>(0, limit.most)), 1, request ? request->headers : none,
                   onHead, onBody);
  } catch (const pastLimit&) {
    limited = true;
    err = "the server sent more than " + figure(limit.most);
  } catch (...) {
    // Mostly a failure raised by the sink: the count is taken back and the exception goes on
    // unchanged, past the loop in downloadAttempts.
    if (t) t->add(-got);
    throw;
  }
  if (!err.empty()) {
    if (t) t->add(-got);
    unreachable = !limited;
    return err;
  }
  // An exchange without a final head has no body to trust.
  if (!answered) {
    unreachable = true;
    return "no final response from the server";
  }
  return statusError;
}

}  // namespace

bodyLimit inMemoryLimit(const std::string& path) {
  constexpr int64_t mebibyte = 1 << 20;
  // 19 is the length of "/launcher/channels/", so the search starts after it and needs a channel
  // name in between: "/launcher/channels/x/manifest.json" matches,
  // "/launcher/channels/manifest.json" does not.
  const bool channelManifest = path.rfind("/launcher/channels/", 0) == 0 && path.find("/manifest.", 19) != std::string::npos;
  if (path.rfind("/launcher/manifest.", 0) == 0 || channelManifest)
    return {32 * mebibyte, false, "the server's manifest is too large"};
  if (path == "/launcher/news.json") return {4 * mebibyte, false, "the server's news are too large"};
  if (path == "/launcher/status.json") return {mebibyte, false, "the server's realm status is too large"};
  if (path.rfind("/tpr/wow/config/", 0) == 0) return {16 * mebibyte, false, "the server's build config is too large"};
  return {32 * mebibyte, false, path + " is too large"};
}

bool serverSpeaksHttp2() {
  std::lock_guard lock(http2Mutex);
  return !http2Server.empty() && http2Server == server;
}

std::string get(const std::string& path, tracker* t, std::string& body) {
  stringSink sink(body);
  bool limited = false, unreachable = false;
  std::string err = attempt(path, t, sink, inMemoryLimit(path), limited, unreachable);
  if (!err.empty()) logLine("request failed: " + loggedURL(server) + path + ": " + err + " (one attempt)");
  return err;
}

// Unlike the other get, writes no log line; the error text is all that tells of a failure.
std::string get(const std::string& path, conditionalRequest& request, std::string& body) {
  stringSink sink(body);
  bool limited = false, unreachable = false;
  return attempt(path, nullptr, sink, inMemoryLimit(path), limited, unreachable, &request);
}

namespace {

void downloadAttempts(const std::string& path, tracker* t, byteSink& sink, const bodyLimit& limit,
                      conditionalRequest* request) {
  std::string lastErr;
  bool unreachable = true;  // on every attempt
  for (int i = 0; i < 3; ++i) {
    bool limited = false, down = false;
    lastErr = attempt(path, t, sink, limit, limited, down, request);
    if (!lastErr.empty())
      logLine("request failed: " + loggedURL(server) + path + ": " + lastErr + " (attempt " + std::to_string(i + 1) +
              " of 3)");
    // Tested before the success return and the pause, as another attempt would meet the same
    // limit.
    if (limited) throw failure(limit.what + " (" + lastErr + ")");
    if (lastErr.empty()) return;
    // One attempt that got a status outside 5xx clears this for good: 503, 404, 503 ends in a
    // plain failure, three times 503 in serverUnreachable.
    unreachable = unreachable && down;
    std::this_thread::sleep_for(retryPause);
  }
  std::string message = "cannot download " + path + ": " + lastErr + " (is the server up?)";
  if (unreachable) throw serverUnreachable(message);
  throw failure(message);
}

}  // namespace

void download(const std::string& path, tracker* t, byteSink& sink, const bodyLimit& limit) {
  downloadAttempts(path, t, sink, limit, nullptr);
}

// Returns an empty string for a 304, so the caller must look at request.head.status before using
// the body.
std::string download(const std::string& path, conditionalRequest& request) {
  std::string body;
  stringSink sink(body);
  downloadAttempts(path, nullptr, sink, inMemoryLimit(path), &request);
  return body;
}

std::string download(const std::string& path, tracker* t) {
  std::string body;
  stringSink sink(body);
  download(path, t, sink, inMemoryLimit(path));
  return body;
}

}  // namespace yd
