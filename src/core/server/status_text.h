#pragma once
// The status text of an HTTP response as the player sees it: "404 Not Found".
#include <string>
#include <string_view>

namespace yd {

// The code, one space and the reason phrase the server sent. HTTP/2 carries
// no reason phrase, so an empty one is filled in from the standard phrases;
// an unknown code without one is shown alone.
std::string statusText(int code, std::string_view reason);

}  // namespace yd
