#pragma once
// What a failure's text says went wrong, told from the platform's own words
// for it (libcurl and the C library on Linux, WinHTTP and the system's
// messages on Windows), for the plain-words line the player sees beside it.
#include <string_view>

namespace yd {

enum class errorCause {
  other,         // nothing the launcher can tell apart
  untrusted,     // the server's certificate did not check out
  noName,        // the server's name does not resolve
  noConnection,  // the connection was refused, timed out or broke off
  diskFull,      // no space left on the disk written to
};

errorCause causeOf(std::string_view text);

}  // namespace yd
