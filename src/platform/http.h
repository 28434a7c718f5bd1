#pragma once
// One HTTP GET exchange, implemented per platform (libcurl on Linux, WinHTTP
// on Windows). Certificates are checked, TLS is 1.2 or later, the system's
// proxy settings apply, redirects are followed except from https to anything
// but https, and no cookies are kept. Connections may be kept
// open and reused by later calls; calls from several threads at once are safe,
// and over HTTP/2 (https servers that offer it) they share connections.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yd {

// Makes the client trust the certificate authorities of the PEM file at
// `path` instead of the system's (curl's --cacert), for a realm whose server
// has a certificate from an authority of its own. Returns "", or why not: the
// file is missing, unreadable or holds no certificate; on Windows, where the
// system's certificate store alone applies. Call before the first request.
std::string trustCertificates(const std::string& path);

// A transfer that carries fewer than httpStallBytes in any httpStallWindow
// is cut with an error, as a failed attempt: a server that sends a byte now
// and then would otherwise hold every attempt for its whole time limit.
// Tests shorten the window; it counts in whole seconds on Linux.
constexpr int64_t httpStallBytes = 1024;
extern std::chrono::milliseconds httpStallWindow;  // 30 s

// The head of the final response, after any redirects: a 3xx that is not
// followed (no Location, or one that would leave https) is final.
struct httpHead {
  int status = 0;
  std::string reason;             // as the server sent it; empty when it sent none (HTTP/2)
  std::optional<int64_t> length;  // the declared Content-Length, when there is one
  // What a continued download needs: the range a 206 answer carries, and the
  // validators to ask for the rest of the same version with If-Range.
  std::string contentRange, etag, lastModified;
  // "multipart/byteranges; boundary=..." when a 206 answers several ranges at once.
  std::string contentType;
  // How long a busy server asks to be left alone (503, 429): seconds or an
  // HTTP date, as sent; empty when it sent none.
  std::string retryAfter;
  // The answer came over HTTP/2, where requests at once share a connection.
  bool http2 = false;
};

// The request header that lets the server send the body gzip-compressed. The
// client decodes it: onBody receives the body as it was before compression,
// and the head of a compressed answer declares no length, since the one the
// server sent counts the compressed bytes.
inline constexpr const char* acceptGzip = "Accept-Encoding: gzip";

// The most bytes one body chunk carries: the read buffer's size.
constexpr size_t httpChunkSize = 65536;

// GETs `url`; `limit` covers the whole exchange: connecting, redirects and the
// entire body. `onHead` sees the final response's head and returns whether
// to read the body; `onBody` then receives it in chunks of 1 to
// httpChunkSize bytes. Returns "" when the exchange ended normally (the body
// was read to its end, or onHead declined it), otherwise the client's error
// text (no response, a broken or short body, the time limit). An exception
// from a handler ends the exchange and is passed on.
// `headers` are extra request header lines ("Range: bytes=10-"), without line
// breaks; acceptGzip among them asks for a compressed body.
std::string httpGet(const std::string& url, std::chrono::milliseconds limit, const std::vector<std::string>& headers,
                    const std::function<bool(const httpHead&)>& onHead,
                    const std::function<void(std::string_view)>& onBody);
inline std::string httpGet(const std::string& url, std::chrono::milliseconds limit,
                           const std::function<bool(const httpHead&)>& onHead,
                           const std::function<void(std::string_view)>& onBody) {
  return httpGet(url, limit, {}, onHead, onBody);
}

}  // namespace yd
