// HTTP through libcurl. Each thread keeps one easy handle, so that the
// connections (and TLS sessions) of one update run are reused while the
// refresh worker and the update worker never share a handle.
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

namespace yd {

std::string httpCertificates;
std::chrono::milliseconds httpStallWindow = std::chrono::seconds(30);

namespace {

struct easyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

CURL* threadHandle() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  thread_local std::unique_ptr<CURL, easyDeleter> handle(curl_easy_init());
  return handle.get();
}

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

// A header's decimal value, or nothing when it is not one.
std::optional<int64_t> decimal(std::string_view v) {
  if (v.empty() || v.size() > 18) return std::nullopt;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

struct exchange {
  const std::function<bool(const httpHead&)>* onHead;
  const std::function<void(std::string_view)>* onBody;
  httpHead head;
  bool chunked = false, redirect = false;
  bool declined = false;  // onHead said not to read the body
  std::exception_ptr thrown;
  bool delivered = false;  // onHead has seen the final head
};

// curl hands over every header line of every response, redirects and interim
// 1xx answers included. The head that counts is the one after which curl
// neither follows a Location nor waits for another response.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<exchange*>(user);
  std::string_view line(data, size * count);
  // After the final head only a chunked body's trailer lines come; they
  // neither start nor end another head.
  if (x.delivered) return size * count;
  try {
    if (startsWithNoCase(line, "HTTP/")) {
      // "HTTP/1.1 404 Not Found", or "HTTP/2 404" without a phrase.
      x.head = {};
      x.chunked = x.redirect = false;
      size_t sp = line.find(' ');
      std::string_view rest = sp == line.npos ? "" : line.substr(sp + 1);
      size_t sp2 = rest.find(' ');
      std::string_view code = rest.substr(0, sp2 == rest.npos ? rest.size() : sp2);
      x.head.status = std::atoi(std::string(trim(code)).c_str());
      if (sp2 != rest.npos) x.head.reason = std::string(trim(rest.substr(sp2 + 1)));
    } else if (startsWithNoCase(line, "Content-Length:")) {
      std::string_view v = trim(line.substr(15));
      if (auto n = decimal(v)) x.head.length = *n;
    } else if (startsWithNoCase(line, "Content-Range:")) {
      x.head.contentRange = std::string(trim(line.substr(14)));
    } else if (startsWithNoCase(line, "ETag:")) {
      x.head.etag = std::string(trim(line.substr(5)));
    } else if (startsWithNoCase(line, "Last-Modified:")) {
      x.head.lastModified = std::string(trim(line.substr(14)));
    } else if (startsWithNoCase(line, "Transfer-Encoding:")) {
      x.chunked = true;
    } else if (startsWithNoCase(line, "Location:")) {
      // curl follows a 3xx only to a Location that is not empty; any other
      // 3xx is the final answer, a failure with its status.
      if (!trim(line.substr(9)).empty()) x.redirect = x.head.status >= 300 && x.head.status < 400;
    } else if (line == "\r\n" || line == "\n") {
      // Only an empty line ends a head; one of white space alone is a
      // folded header line.
      bool interim = x.head.status >= 100 && x.head.status < 200;
      if (!interim && !x.redirect) {
        if (x.chunked) x.head.length.reset();
        x.delivered = true;
        if (!(*x.onHead)(x.head)) {
          x.declined = true;
          return 0;
        }
      }
    }
  } catch (...) {
    x.thrown = std::current_exception();
    return 0;
  }
  return size * count;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<exchange*>(user);
  std::string_view rest(data, size * count);
  try {
    while (!rest.empty()) {
      auto n = std::min(rest.size(), httpChunkSize);
      (*x.onBody)(rest.substr(0, n));
      rest.remove_prefix(n);
    }
  } catch (...) {
    x.thrown = std::current_exception();
    return 0;
  }
  return size * count;
}

}  // namespace

std::string httpGet(const std::string& url, std::chrono::milliseconds limit, const std::vector<std::string>& headers,
                    const std::function<bool(const httpHead&)>& onHead,
                    const std::function<void(std::string_view)>& onBody) {
  CURL* c = threadHandle();
  if (!c) return "cannot start the HTTP client";
  // A reset keeps the open connections and TLS sessions but no option of the
  // previous exchange. The cookie engine is never switched on.
  curl_easy_reset(c);
  exchange x{&onHead, &onBody, {}, false, false, false, nullptr};
  char errorText[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(limit.count()));
  // Fewer than httpStallBytes in the window is a speed below this many bytes
  // a second for all of it; curl counts the window in whole seconds.
  long stallSeconds = std::max(1L, long((httpStallWindow.count() + 999) / 1000));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stallSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, long((httpStallBytes + stallSeconds - 1) / stallSeconds));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // What began on https stays on https: a redirect elsewhere is not followed.
  bool secure = startsWithNoCase(url, "https:");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  if (!httpCertificates.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, httpCertificates.c_str());
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's tunnel answer is no head of ours
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, long(httpChunkSize));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name look-ups
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBodyData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  for (const std::string& h : headers) {
    curl_slist* more = curl_slist_append(list.get(), h.c_str());
    if (!more) return "cannot start the HTTP client";
    list.release();
    list.reset(more);
  }
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  CURLcode rc = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  if (x.thrown) std::rethrow_exception(x.thrown);
  if (x.declined) return "";
  // A redirect that curl refused to follow (to another scheme) leaves its
  // 3xx as the final answer.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && x.redirect) {
    (*x.onHead)(x.head);
    return "";
  }
  if (rc != CURLE_OK) return errorText[0] ? errorText : curl_easy_strerror(rc);
  return "";
}

}  // namespace yd
