#pragma once
// What a failure's text says went wrong, told from the platform's own words
// for it (libcurl and the C library on Linux, WinHTTP and the system's
// messages on Windows), for the plain-words line the player sees beside it.
#include <initializer_list>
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

// Whether `text` holds any of `words`: each platform's table of its words.
inline bool mentionsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

}  // namespace yd
