#pragma once
// One line in plain words, beside a failure's own text, that says what went
// wrong and what the player can do about it, for the causes the launcher can
// tell apart: an untrusted certificate, a name that does not resolve, a
// server that does not answer, an error status, a full disk.
#include <string>
#include <string_view>

namespace yd {

// The line for `message` (a failure's text as the player sees it), naming
// `host` (the patch server's); "" when the cause is none of those.
std::string adviceFor(std::string_view message, std::string_view host);

// The host part of a base URL ("https://patch.example.org:8443" gives
// "patch.example.org"); the whole text when it is no URL.
std::string hostOf(std::string_view url);

}  // namespace yd
