// libcurl's error texts (its error buffer, else curl_easy_strerror) and the
// C library's strerror texts, as they reach a failure.
#include "platform/error_cause.h"

namespace yd {

// Sorts a failure's text into a cause by the phrases it mentions, trying the groups in order, so a
// text that fits two gets the earlier cause.
errorCause causeOf(std::string_view text) {
  if (mentionsAny(text, {"No space left on device", "Disk quota exceeded"})) return errorCause::diskFull;
  if (mentionsAny(text, {"SSL certificate problem", "SSL peer certificate", "no alternative certificate subject name",
                 "SSL: certificate subject name"}))
    return errorCause::untrusted;
  if (mentionsAny(text, {"Could not resolve host", "Couldn't resolve host", "Could not resolve proxy",
                 "Couldn't resolve proxy"}))
    return errorCause::noName;
  // The text httpGet builds itself when its limit runs out, "Operation timed out after 5000
  // milliseconds", must keep matching here too.
  if (mentionsAny(text, {"Connection refused", "Couldn't connect to server", "Failed to connect to", "Operation timed out",
                 "Timeout was reached", "Connection timed out", "No route to host", "Network is unreachable",
                 "Connection reset by peer", "Empty reply from server", "Operation too slow", "Recv failure", "Send failure",
                 "transfer closed with"}))
    return errorCause::noConnection;
  // Unlisted wording ends here, such as "open a.bin: Permission denied".
  return errorCause::other;
}

}  // namespace yd
