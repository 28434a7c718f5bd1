// HTTP through WinHTTP. One session serves every thread: WinHTTP keeps its
// connection pool per session, so the requests of an update run reuse their
// connections, and a session may be used from several threads at once.
#include "platform/http.h"

// clang-format off
#include "platform/windows/wide.h"  // windows.h, which winhttp.h needs first
#include <winhttp.h>
// clang-format on

#include "platform/windows/gzip_body.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace yd {

std::chrono::milliseconds httpStallWindow = std::chrono::seconds(30);

std::string trustCertificates(const std::string&) {
  return "Windows trusts the authorities of its own certificate store alone: install the authority's certificate "
         "there (Trusted Root Certification Authorities) instead";
}

namespace {

struct handle {
  HINTERNET h = nullptr;
  explicit handle(HINTERNET v) : h(v) {}
  ~handle() {
    if (h) WinHttpCloseHandle(h);
  }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
};

HINTERNET session() {
  static HINTERNET s = [] {
    // The automatic proxy follows the system's settings and proxy scripts;
    // systems before Windows 8.1 only know the default one.
    HINTERNET h =
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!h)
      h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    // TLS 1.2 or later only, whatever older versions the system still allows.
    // TLS 1.3's flag is refused where the system does not know it.
    DWORD tls = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (h && !WinHttpSetOption(h, WINHTTP_OPTION_SECURE_PROTOCOLS, &tls, sizeof tls)) {
      tls = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      if (!WinHttpSetOption(h, WINHTTP_OPTION_SECURE_PROTOCOLS, &tls, sizeof tls)) {
        WinHttpCloseHandle(h);
        h = nullptr;
      }
    }
    // HTTP/2 where the server offers it (Windows 10 1607 and later): many
    // requests share one connection. Older systems refuse the option and
    // keep HTTP/1.1.
    DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
    if (h) WinHttpSetOption(h, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
    return h;
  }();
  return s;
}

// WinHTTP's own error texts live in winhttp.dll, not in the system's table.
// English first, as the rest of the launcher speaks it (and as causeOf
// reads it); the system's language where winhttp.dll has no English text.
std::wstring winhttpText(DWORD code, DWORD language) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, language, reinterpret_cast<wchar_t*>(&buf), 0,
                           nullptr);
  std::wstring w = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
  return w;
}

std::string errorText(DWORD code) {
  std::wstring w = winhttpText(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (w.empty()) w = winhttpText(code, 0);
  if (!w.empty()) return narrow(w);
  switch (code) {  // the texts Windows gives, for systems whose winhttp.dll has none (wine)
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was reset or terminated";
    case ERROR_WINHTTP_INVALID_URL:
      return "The URL is invalid";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "An error occurred in the secure channel support";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "The certificate authority is invalid or incorrect";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "The certificate's CN name does not match the passed value";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "The date in the certificate is invalid or has expired";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server response could not be parsed";
    default:
      return systemMessage(code);
  }
}

std::string lastError() { return errorText(GetLastError()); }

// A header as text, or nothing when the response has none. Numeric queries
// of the 64-bit length fail under wine, so the length is read as text too.
std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring v(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, v.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  v.resize(size / sizeof(wchar_t));
  return v;
}

std::optional<int64_t> decimal(const std::wstring& v) {
  if (v.empty() || v.size() > 18) return std::nullopt;
  int64_t n = 0;
  for (wchar_t c : v) {
    if (c < L'0' || c > L'9') return std::nullopt;
    n = n * 10 + (c - L'0');
  }
  return n;
}

// WinHTTP limits each step, not the exchange; every blocking step therefore
// gets what is left of the whole limit, and the limit is checked after it.
// No step waits longer than the stall window: one that waits that long has
// carried nothing in it.
class deadline {
 public:
  explicit deadline(std::chrono::milliseconds limit) : end_(std::chrono::steady_clock::now() + limit) {}
  bool passed() const { return std::chrono::steady_clock::now() >= end_; }
  bool arm(HINTERNET request) const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
    left = std::min<long long>(left, httpStallWindow.count());
    int ms = int(std::max<long long>(1, std::min<long long>(left, 0x7fffffff)));
    return WinHttpSetTimeouts(request, ms, ms, ms, ms) &&
           WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

const char* const timedOut = "The operation timed out";

// WinHTTP's time-outs only see a step that carries nothing at all; a server
// that sends a byte now and then passes them. This watches the bytes of the
// whole exchange: fewer than httpStallBytes since the last reading at least
// a window old is a stall.
class stallWatch {
 public:
  stallWatch() { readings_.emplace_back(clock::now(), 0); }
  bool stalled(int64_t got) {
    auto now = clock::now(), windowStart = now - httpStallWindow;
    readings_.emplace_back(now, got);
    while (readings_.size() > 1 && readings_[1].first <= windowStart) readings_.pop_front();
    return readings_.front().first <= windowStart && got - readings_.front().second < httpStallBytes;
  }
  std::string message() const {
    auto ms = httpStallWindow.count();
    return "the transfer stalled: fewer than " + std::to_string(httpStallBytes) + " bytes in " +
           (ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " seconds");
  }

 private:
  using clock = std::chrono::steady_clock;
  std::deque<std::pair<clock::time_point, int64_t>> readings_;
};

}  // namespace

std::string httpGet(const std::string& url, std::chrono::milliseconds limit, const std::vector<std::string>& headers,
                    const std::function<bool(const httpHead&)>& onHead,
                    const std::function<void(std::string_view)>& onBody) {
  deadline until(limit);
  stallWatch stall;
  // The step's own error, or a time-out when the step ran into the whole
  // limit, or a stall when it ran into the stall window.
  auto stepError = [&] {
    DWORD e = GetLastError();
    if (until.passed()) return std::string(timedOut);
    return e == ERROR_WINHTTP_TIMEOUT ? stall.message() : errorText(e);
  };
  if (!session()) return lastError();

  std::wstring wurl = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(wurl.c_str(), DWORD(wurl.size()), 0, &parts)) return lastError();
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return errorText(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  handle connection(WinHttpConnect(session(), host.c_str(), parts.nPort, 0));
  if (!connection.h) return lastError();
  DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  handle request(WinHttpOpenRequest(connection.h, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, secure));
  if (!request.h) return lastError();
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  if (!WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies)) return lastError();
  // A redirect from https to http is not followed: its 3xx is the answer.
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  if (!WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects)) return lastError();

  if (!until.arm(request.h)) return lastError();
  // A compressed body is decoded by WinHTTP where it can (Windows 8.1 and
  // later), else here; WinHTTP then sends no Accept-Encoding of its own.
  bool gzip = false, decodedByWinHttp = false;
  std::wstring extra;
  for (const std::string& h : headers) {
    if (h == acceptGzip) {
      gzip = true;
      DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_GZIP;
      decodedByWinHttp =
          WinHttpSetOption(request.h, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression);
      if (decodedByWinHttp) continue;
    }
    extra += widen(h) + L"\r\n";
  }
  if (!WinHttpSendRequest(request.h, extra.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra.c_str(),
                          extra.empty() ? 0 : DWORD(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return stepError();
  if (!until.arm(request.h)) return lastError();
  if (!WinHttpReceiveResponse(request.h, nullptr)) return stepError();

  httpHead head;
  DWORD code = 0, size = sizeof code;
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    return lastError();
  head.status = int(code);
  if (auto reason = header(request.h, WINHTTP_QUERY_STATUS_TEXT)) head.reason = narrow(*reason);
  // What a compressed answer declares counts the bytes on the wire: they are
  // held to it here, the decoded body to nothing.
  std::optional<int64_t> wireLength;
  if (auto length = header(request.h, WINHTTP_QUERY_CONTENT_LENGTH);
      length && !header(request.h, WINHTTP_QUERY_TRANSFER_ENCODING))
    wireLength = decimal(*length);
  std::optional<gzipBody> decoder;
  if (gzip) {
    auto coding = header(request.h, WINHTTP_QUERY_CONTENT_ENCODING);
    bool compressed = coding && !coding->empty() && _wcsicmp(coding->c_str(), L"identity") != 0;
    if (compressed && !decodedByWinHttp) {
      if (_wcsicmp(coding->c_str(), L"gzip") != 0) return "the server sent a body in the encoding " + narrow(*coding);
      decoder.emplace();
    }
    // What WinHTTP decoded may no longer say how it travelled.
    if (!compressed && !decodedByWinHttp) head.length = wireLength;
  } else {
    head.length = wireLength;
  }
  if (auto v = header(request.h, WINHTTP_QUERY_CONTENT_RANGE)) head.contentRange = narrow(*v);
  if (auto v = header(request.h, WINHTTP_QUERY_ETAG)) head.etag = narrow(*v);
  if (auto v = header(request.h, WINHTTP_QUERY_CONTENT_TYPE)) head.contentType = narrow(*v);
  if (auto v = header(request.h, WINHTTP_QUERY_LAST_MODIFIED)) head.lastModified = narrow(*v);
  if (auto v = header(request.h, WINHTTP_QUERY_RETRY_AFTER)) head.retryAfter = narrow(*v);
  DWORD used = 0, usedSize = sizeof used;  // systems without HTTP/2 do not know the option
  head.http2 = WinHttpQueryOption(request.h, WINHTTP_OPTION_HTTP_PROTOCOL_USED, &used, &usedSize) &&
               (used & WINHTTP_PROTOCOL_FLAG_HTTP2);
  if (!onHead(head)) return "";

  std::vector<char> chunk(httpChunkSize);
  int64_t got = 0;
  for (;;) {
    if (until.passed()) return timedOut;
    if (!until.arm(request.h)) return lastError();
    // Only what has arrived: a read for more waits (under wine) until the
    // buffer is full, however slowly the bytes trickle in.
    DWORD avail = 0, n = 0;
    if (!WinHttpQueryDataAvailable(request.h, &avail)) return stepError();
    if (avail > 0 &&
        !WinHttpReadData(request.h, chunk.data(), std::min<DWORD>(avail, DWORD(chunk.size())), &n))
      return stepError();
    if (n == 0) break;
    if (stall.stalled(got + n)) return stall.message();
    // Wine's WinHTTP hands on what a server sends past its declared length
    // when it closes the connection after it; that is not body.
    std::optional<int64_t> bound = decodedByWinHttp ? std::nullopt : wireLength;
    bool beyond = bound && got + n > *bound;
    if (beyond) n = DWORD(*bound - got);
    got += n;
    if (n && decoder) {
      if (std::string e = decoder->feed(std::string_view(chunk.data(), n), onBody); !e.empty()) return e;
    } else if (n) {
      onBody(std::string_view(chunk.data(), n));
    }
    if (beyond) break;
  }
  // WinHTTP reports a body cut short of its declared length as a clean end.
  if (!decodedByWinHttp && wireLength && got < *wireLength)
    return "the connection closed after " + std::to_string(got) + " of " + std::to_string(*wireLength) +
           " bytes of the body";
  if (decoder) return decoder->finish();
  return "";
}

}  // namespace yd
