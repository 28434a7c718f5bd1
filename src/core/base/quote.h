#pragma once
#include <string>
#include <string_view>

namespace yd {

// `s` in double quotes with backslash escapes for quotes, backslashes,
// control characters and bytes that are not UTF-8, so that a version text
// read from a file shows exactly what is there.
std::string quoted(std::string_view s);

// `s` with the same escapes for control characters and bytes that are not
// UTF-8, and for U+0080 to U+009F, but without quotes: server and client
// text fit to print on a terminal, which cannot be driven by it.
std::string printable(std::string_view s);

}  // namespace yd
