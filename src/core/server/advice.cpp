/*
 * Turns a failure's text into one line of advice, the first match winning: a full disk, then a 4xx
 * or 5xx status read from the text, then the cause that causeOf names. statusOf depends on the
 * wording of the download messages, so changing that wording silently loses the status advice.
 * hostOf stands apart and cuts a URL down to its host.
 */
#include "core/server/advice.h"

#include <cctype>

#include "platform/error_cause.h"

namespace yd {

namespace {

// The error status (4xx, 5xx) a download failed with, from "cannot download
// PATH: 500 ...", the text the downloads give any status but 200.
std::string_view statusOf(std::string_view message) {
  const std::string_view lead = "cannot download ";
  size_t at = message.find(lead);
  if (at == std::string_view::npos) return {};
  // Searching past the lead finds the end of the path: "cannot download data/x: 503 Busy (is the
  // server up?)" gives "503 Busy".
  at = message.find(": ", at + lead.size());
  if (at == std::string_view::npos) return {};
  std::string_view rest = message.substr(at + 2);
  if (rest.size() < 3 || (rest[0] != '4' && rest[0] != '5')) return {};
  for (size_t i = 0; i < 3; ++i)
    if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return {};
  // A fourth character must be a space, so "5000 bytes" is no status while a bare "500" is.
  if (rest.size() > 3 && rest[3] != ' ') return {};
  size_t end = rest.find(" (is the server up?)");
  return rest.substr(0, end);
}

}  // namespace

std::string hostOf(std::string_view url) {
  size_t at = url.find("://");
  if (at == std::string_view::npos) return std::string(url);
  std::string_view rest = url.substr(at + 3);
  // The path goes first, so that an @ or a colon inside it is not taken for user info or a port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t user = rest.rfind('@'); user != std::string_view::npos) rest.remove_prefix(user + 1);
  // Colons inside the brackets belong to the address: "[::1]:8443" gives "[::1]".
  if (!rest.empty() && rest[0] == '[') return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

std::string adviceFor(std::string_view message, std::string_view host) {
  const std::string name(host.empty() ? std::string_view("the realm's server") : host);
  // A full disk comes first: the transfer may well have been fine.
  errorCause cause = causeOf(message);
  if (cause == errorCause::diskFull)
    return "The disk is full: free some space on the drive that holds the game folder and try again.";
  if (std::string_view status = statusOf(message); !status.empty())
    return "The realm's server answered with an error (" + std::string(status) +
           "): try again later, and tell the realm's support if it lasts.";
  switch (cause) {
    case errorCause::untrusted:
      return "The connection to " + name +
             " is not trusted: its certificate does not check out. If the realm has a certificate authority of its "
             "own, install it as the realm's instructions say; otherwise check this computer's date and time.";
    case errorCause::noName:
      return name + " cannot be found: check your internet connection.";
    case errorCause::noConnection:
      return name + " does not answer: either the realm's server or your internet connection is down.";
    default:
      return "";
  }
}

}  // namespace yd
