// HTTP through libcurl. Every exchange, and every redirect within it, gets
// an easy handle of its own: a handle reused after a hostile answer has let
// libcurl 7.88 read freed memory. All handles run in one multi handle, driven
// by one thread of its own, because libcurl multiplexes HTTP/2 streams only
// over the connections of one multi handle; the caller's thread waits and
// takes the head and the body from a small queue, so that what it does with
// them (hashing, writing) stays on its own thread, and a full queue pauses the
// transfer instead of growing. Connections are reused across exchanges and
// threads. Redirects are followed here, not by libcurl, which also keeps the
// redirect policy in our hands.
#include "platform/http.h"

#include "core/base/failure.h"
#include "platform/files.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace yd {

std::chrono::milliseconds httpStallWindow = std::chrono::seconds(30);

namespace {

constexpr int maxRedirects = 10;

struct easyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct urlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The name and TLS session caches every handle shares; kept until the
// process ends, since workers may still run then. Connections live in the
// multi handle's own cache.
CURLSH* sharedCaches() {
  static std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  static CURLSH* share = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLSH* s = curl_share_init();
    if (!s) return s;
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void*) { locks[d].lock(); });
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void*) { locks[d].unlock(); });
    for (curl_lock_data d : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
      if (curl_share_setopt(s, CURLSHOPT_SHARE, d) != CURLSHE_OK) {
        curl_share_cleanup(s);
        return static_cast<CURLSH*>(nullptr);
      }
    }
    return s;
  }();
  return share;
}

std::string certificates;  // the PEM file to trust instead of the system's authorities

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The status and reason phrase of a status line, read as curl reads it: the
// code is the three digits after "HTTP/1.1 " (or "HTTP/2 "), whatever follows
// them is the reason: "HTTP/1.1 404 Not Found", "HTTP/2 404". A line curl
// would not take gives status 0, which no caller takes for success.
std::pair<int, std::string_view> statusLine(std::string_view line) {
  std::string text(line);
  int major = 0, minor = 0, code = 0, used = 0;
  char separator = 0;
  if (std::sscanf(text.c_str(), " HTTP/%1d.%1d%c%3d%n", &major, &minor, &separator, &code, &used) == 4 &&
      separator == ' ') {
  } else if (std::sscanf(text.c_str(), " HTTP/%1d %3d%n", &major, &code, &used) == 2) {
  } else {
    return {0, {}};
  }
  if (code < 0) return {0, {}};
  return {code, trim(line.substr(size_t(used)))};
}

// Where a redirect from `from` to `location` leads, or "" when it is not
// followed: only http and https, and what began on https stays on https.
std::string redirectTarget(const std::string& from, std::string_view location) {
  std::unique_ptr<CURLU, urlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK) return "";
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(location).c_str(), CURLU_URLENCODE) != CURLUE_OK) return "";
  char* scheme = nullptr;
  char* to = nullptr;
  std::string out;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u.get(), CURLUPART_URL, &to, 0) == CURLUE_OK) {
    std::string_view s(scheme);
    if (s == "https" || (s == "http" && !startsWithNoCase(from, "https:"))) out = to;
  }
  curl_free(scheme);
  curl_free(to);
  return out;
}


// Body bytes the transfer thread may hold for one exchange before it pauses
// that transfer until the caller has taken them.
constexpr size_t queueBytes = 4 * httpChunkSize;

// One hop of an exchange. The fields under "shared" are guarded by `m`; the
// rest belong to the transfer thread while the handle runs, and to the caller
// before and after.
struct exchange {
  CURL* handle = nullptr;
  const std::string* url = nullptr;
  httpHead head;
  bool chunked = false;
  std::string location;     // of the current head
  std::string redirectTo;   // the head was a redirect to follow there
  bool delivered = false;   // the final head is complete
  std::exception_ptr thrown;
  char errorText[CURL_ERROR_SIZE] = "";
  bool running = false;  // in the multi handle (transfer thread only)

  // shared
  std::mutex m;
  std::condition_variable changed;
  bool headReady = false;  // the final head is there for the caller
  bool refused = false;    // the caller wants no more of the body
  std::deque<std::string> chunks;
  size_t queued = 0;       // bytes in chunks
  bool paused = false;     // the transfer waits for room in the queue
  bool finished = false;   // out of the multi handle: rc is set
  CURLcode rc = CURLE_OK;
};

// curl hands over every header line of every response, interim 1xx answers
// included. The head that counts is the first that is neither interim nor
// a redirect this client follows.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<exchange*>(user);
  std::string_view line(data, size * count);
  // After the final head only a chunked body's trailer lines come; they
  // neither start nor end another head.
  if (x.delivered) return size * count;
  try {
    if (startsWithNoCase(line, "HTTP/")) {
      x.head = {};
      x.chunked = false;
      x.location.clear();
      auto [status, reason] = statusLine(line);
      x.head.status = status;
      x.head.reason = std::string(reason);
    } else if (startsWithNoCase(line, "Content-Range:")) {
      x.head.contentRange = std::string(trim(line.substr(14)));
    } else if (startsWithNoCase(line, "ETag:")) {
      x.head.etag = std::string(trim(line.substr(5)));
    } else if (startsWithNoCase(line, "Last-Modified:")) {
      x.head.lastModified = std::string(trim(line.substr(14)));
    } else if (startsWithNoCase(line, "Retry-After:")) {
      x.head.retryAfter = std::string(trim(line.substr(12)));
    } else if (startsWithNoCase(line, "Transfer-Encoding:")) {
      x.chunked = true;
    } else if (startsWithNoCase(line, "Location:")) {
      if (x.location.empty()) x.location = std::string(trim(line.substr(9)));
    } else if (line == "\r\n" || line == "\n") {
      // Only an empty line ends a head; one of white space alone is a
      // folded header line.
      int s = x.head.status;
      if (s >= 100 && s < 200) return size * count;
      // The redirects a browser follows, to a Location that is not empty;
      // any other 3xx is the final answer, a failure with its status.
      if ((s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !x.location.empty()) {
        x.redirectTo = redirectTarget(*x.url, x.location);
        if (!x.redirectTo.empty()) return 0;  // its body is of no interest
      }
      // The length is the one curl keeps the body to, however the server
      // spelled its Content-Length lines (twice, folded, with junk after
      // the digits). A chunked body, and the answers that never have one,
      // declare none.
      curl_off_t length = -1;
      if (curl_easy_getinfo(x.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0 &&
          !x.chunked && s != 204 && s != 304)
        x.head.length = int64_t(length);
      long version = 0;
      x.head.http2 = curl_easy_getinfo(x.handle, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
                     version == CURL_HTTP_VERSION_2_0;
      x.delivered = true;
      std::lock_guard<std::mutex> lock(x.m);
      x.headReady = true;
      x.changed.notify_one();
    }
  } catch (...) {
    x.thrown = std::current_exception();
    return 0;
  }
  return size * count;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<exchange*>(user);
  size_t n = size * count;
  try {
    std::lock_guard<std::mutex> lock(x.m);
    if (x.refused) return 0;
    if (x.queued >= queueBytes) {
      // libcurl hands these same bytes over again once resumed.
      x.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (n == 0) return 0;
    x.chunks.emplace_back(data, n);
    x.queued += n;
    x.changed.notify_one();
  } catch (...) {
    x.thrown = std::current_exception();
    return 0;
  }
  return n;
}

// The one multi handle and the thread that drives it. Callers hand it their
// easy handles and ask it to resume or drop them; only this thread touches
// the multi handle and the handles in it.
class transfers {
 public:
  static transfers* get() {
    // Never destroyed: workers may still wait on it while the process ends.
    static transfers* one = [] {
      auto* t = new transfers;
      if (!t->multi_) return static_cast<transfers*>(nullptr);
      std::thread([t] { t->run(); }).detach();
      return t;
    }();
    return one;
  }

  enum class ask { start, resume, drop };

  void request(exchange* x, ask what) {
    {
      std::lock_guard<std::mutex> lock(m_);
      asked_.emplace_back(x, what);
    }
    curl_multi_wakeup(multi_);
  }

  // Forgets what was asked about `x`, which is finished and about to go.
  void forget(exchange* x) {
    std::lock_guard<std::mutex> lock(m_);
    asked_.erase(std::remove_if(asked_.begin(), asked_.end(), [x](auto& a) { return a.first == x; }), asked_.end());
  }

 private:
  transfers() : multi_(curl_multi_init()) {
    if (!multi_) return;
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    // Enough idle HTTP/1.1 connections kept for every worker of an update.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 64L);
  }

  static void finish(exchange* x, CURLcode rc) {
    std::lock_guard<std::mutex> lock(x->m);
    x->finished = true;
    x->rc = rc;
    x->changed.notify_one();
  }

  void run() {
    for (;;) {
      {
        // Held while acting, so that an exchange cannot go between being
        // asked about and being acted on (forget waits for it).
        std::lock_guard<std::mutex> lock(m_);
        for (auto& [x, what] : asked_) {
          if (what == ask::start) {
            CURLMcode rc = curl_multi_add_handle(multi_, x->handle);
            if (rc != CURLM_OK) {
              std::snprintf(x->errorText, sizeof x->errorText, "%s", curl_multi_strerror(rc));
              finish(x, CURLE_FAILED_INIT);
            } else {
              x->running = true;
            }
          } else if (x->running && what == ask::resume) {
            curl_easy_pause(x->handle, CURLPAUSE_CONT);
          } else if (x->running && what == ask::drop) {
            curl_multi_remove_handle(multi_, x->handle);
            x->running = false;
            finish(x, CURLE_ABORTED_BY_CALLBACK);
          }
        }
        asked_.clear();
      }
      int active = 0;
      curl_multi_perform(multi_, &active);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        exchange* x = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &x);
        CURLcode rc = msg->data.result;
        curl_multi_remove_handle(multi_, msg->easy_handle);
        x->running = false;
        finish(x, rc);
      }
      // curl shortens the wait to its own next time-out; a request wakes it.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_;
  std::mutex m_;
  std::vector<std::pair<exchange*, ask>> asked_;
};

// Runs one hop: hands the handle to the transfer thread and passes the head
// and the body to the caller's handlers here, on the caller's thread. True
// when onHead declined the body.
bool perform(transfers& t, exchange& x, const std::function<bool(const httpHead&)>& onHead,
             const std::function<void(std::string_view)>& onBody) {
  t.request(&x, transfers::ask::start);
  bool headSeen = false, declined = false;
  std::exception_ptr thrown;
  std::deque<std::string> taken;
  for (;;) {
    bool resume = false;
    {
      std::unique_lock<std::mutex> lock(x.m);
      x.changed.wait(lock, [&] { return (x.headReady && !headSeen) || !x.chunks.empty() || x.finished; });
      if (x.headReady && !headSeen) {
        headSeen = true;
      } else if (!x.chunks.empty()) {
        taken.swap(x.chunks);
        x.queued = 0;
        resume = std::exchange(x.paused, false);
      } else {
        break;
      }
    }
    if (resume) t.request(&x, transfers::ask::resume);
    try {
      if (taken.empty()) {
        if (!onHead(x.head)) declined = true;
      } else {
        for (const std::string& chunk : taken) {
          std::string_view rest(chunk);
          while (!rest.empty()) {
            auto n = std::min(rest.size(), httpChunkSize);
            onBody(rest.substr(0, n));
            rest.remove_prefix(n);
          }
        }
        taken.clear();
      }
    } catch (...) {
      thrown = std::current_exception();
    }
    if (declined || thrown) {
      {
        std::lock_guard<std::mutex> lock(x.m);
        x.refused = true;
      }
      t.request(&x, transfers::ask::drop);
      std::unique_lock<std::mutex> lock(x.m);
      x.changed.wait(lock, [&] { return x.finished; });
      break;
    }
  }
  t.forget(&x);
  if (thrown) std::rethrow_exception(thrown);
  return declined;
}

}  // namespace

std::string trustCertificates(const std::string& path) {
  std::string pem;
  try {
    pem = readFile(path, 64 << 20);
  } catch (const failure& f) {
    return f.what();
  }
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return path + " holds no PEM certificate";
  certificates = path;
  return "";
}

std::string httpGet(const std::string& url, std::chrono::milliseconds limit, const std::vector<std::string>& headers,
                    const std::function<bool(const httpHead&)>& onHead,
                    const std::function<void(std::string_view)>& onBody) {
  CURLSH* share = sharedCaches();
  transfers* t = share ? transfers::get() : nullptr;
  if (!t) return "cannot start the HTTP client";
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  for (const std::string& h : headers) {
    curl_slist* more = curl_slist_append(list.get(), h.c_str());
    if (!more) return "cannot start the HTTP client";
    list.release();
    list.reset(more);
  }
  // Fewer than httpStallBytes in the window is a speed below this many bytes
  // a second for all of it; curl counts the window in whole seconds.
  long stallSeconds = std::max(1L, long((httpStallWindow.count() + 999) / 1000));
  auto end = std::chrono::steady_clock::now() + limit;

  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "Operation timed out after " + std::to_string(limit.count()) + " milliseconds";
    std::unique_ptr<CURL, easyDeleter> handle(curl_easy_init());
    CURL* c = handle.get();
    if (!c) return "cannot start the HTTP client";
    exchange x;
    x.handle = c;
    x.url = &current;
    curl_easy_setopt(c, CURLOPT_SHARE, share);
    curl_easy_setopt(c, CURLOPT_PRIVATE, &x);
    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(left.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, long((httpStallBytes + stallSeconds - 1) / stallSeconds));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    // HTTP/2 where the server offers it over TLS; cleartext stays HTTP/1.1,
    // whose HTTP/2 connections this libcurl cannot reuse. A request waits for
    // a connection that may carry it beside others rather than open its own.
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    if (startsWithNoCase(current, "https:")) curl_easy_setopt(c, CURLOPT_PIPEWAIT, 1L);
    if (!certificates.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, certificates.c_str());
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's tunnel answer is no head of ours
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, long(httpChunkSize));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM for name look-ups
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, x.errorText);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBodyData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    bool declined = perform(*t, x, onHead, onBody);
    if (x.thrown) std::rethrow_exception(x.thrown);
    if (declined) return "";
    if (!x.redirectTo.empty()) {
      if (redirects == maxRedirects) return "Maximum (" + std::to_string(maxRedirects) + ") redirects followed";
      current = x.redirectTo;
      continue;
    }
    if (x.rc != CURLE_OK) return x.errorText[0] ? x.errorText : curl_easy_strerror(x.rc);
    return "";
  }
}

}  // namespace yd
