// HTTP through libcurl. Every exchange, and every redirect within it, gets
// an easy handle of its own: a handle reused after a hostile answer has let
// libcurl 7.88 read freed memory. The handles run on one thread, in one multi
// handle (curl_transfers), whose connections they share across exchanges and
// threads, HTTP/2 streams included. Redirects are followed here, not by
// libcurl, which also keeps the redirect policy in our hands.
#include "platform/http.h"

#include "core/base/failure.h"
#include "platform/files.h"
#include "platform/linux/curl_transfers.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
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


// One hop of an exchange: what the header callback gathers on the transfer
// thread, for the caller once the head is complete.
struct exchange : curlTransfer {
  const std::string* url = nullptr;
  httpHead head;
  bool chunked = false;
  bool compressed = false;  // a Content-Encoding libcurl decodes
  std::string location;     // of the current head
  std::string redirectTo;   // the head was a redirect to follow there
  bool delivered = false;   // the final head is complete
  std::exception_ptr thrown;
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
      x.compressed = false;
      x.location.clear();
      auto [status, reason] = statusLine(line);
      x.head.status = status;
      x.head.reason = std::string(reason);
    } else if (startsWithNoCase(line, "Content-Range:")) {
      x.head.contentRange = std::string(trim(line.substr(14)));
    } else if (startsWithNoCase(line, "Content-Type:")) {
      x.head.contentType = std::string(trim(line.substr(13)));
    } else if (startsWithNoCase(line, "ETag:")) {
      x.head.etag = std::string(trim(line.substr(5)));
    } else if (startsWithNoCase(line, "Last-Modified:")) {
      x.head.lastModified = std::string(trim(line.substr(14)));
    } else if (startsWithNoCase(line, "Retry-After:")) {
      x.head.retryAfter = std::string(trim(line.substr(12)));
    } else if (startsWithNoCase(line, "Content-Encoding:")) {
      x.compressed = x.compressed || !startsWithNoCase(trim(line.substr(17)), "identity");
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
          !x.chunked && !x.compressed && s != 204 && s != 304)
        x.head.length = int64_t(length);
      long version = 0;
      x.head.http2 = curl_easy_getinfo(x.handle, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
                     version == CURL_HTTP_VERSION_2_0;
      x.delivered = true;
      x.headComplete();
    }
  } catch (...) {
    x.thrown = std::current_exception();
    return 0;
  }
  return size * count;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<exchange*>(user);
  try {
    return x.bodyData(data, size * count);
  } catch (...) {
    x.thrown = std::current_exception();
    return 0;
  }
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
  if (!share) return "cannot start the HTTP client";
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  bool gzip = false;
  for (const std::string& h : headers) {
    // libcurl decodes only what it asked for itself.
    if (h == acceptGzip) {
      gzip = true;
      continue;
    }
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
    if (gzip) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    bool declined = runCurlTransfer(x, [&] { return onHead(x.head); }, onBody);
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
