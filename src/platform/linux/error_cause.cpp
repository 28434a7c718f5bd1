// libcurl's error texts (its error buffer, else curl_easy_strerror) and the
// C library's strerror texts, as they reach a failure.
#include "platform/error_cause.h"

#include <initializer_list>

namespace yd {

namespace {
bool any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}
}  // namespace

errorCause causeOf(std::string_view text) {
  if (any(text, {"No space left on device", "Disk quota exceeded"})) return errorCause::diskFull;
  if (any(text, {"SSL certificate problem", "SSL peer certificate", "no alternative certificate subject name",
                 "SSL: certificate subject name"}))
    return errorCause::untrusted;
  if (any(text, {"Could not resolve host", "Couldn't resolve host", "Could not resolve proxy",
                 "Couldn't resolve proxy"}))
    return errorCause::noName;
  if (any(text, {"Connection refused", "Couldn't connect to server", "Failed to connect to", "Operation timed out",
                 "Timeout was reached", "Connection timed out", "No route to host", "Network is unreachable",
                 "Connection reset by peer", "Empty reply from server", "Operation too slow", "Recv failure", "Send failure",
                 "transfer closed with"}))
    return errorCause::noConnection;
  return errorCause::other;
}

}  // namespace yd
