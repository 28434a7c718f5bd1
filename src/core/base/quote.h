#pragma once
#include <string>
#include <string_view>

namespace yd {

// `s` in double quotes with backslash escapes, so that a version text read
// from a file shows exactly what is there: \a \b \f \n \r \t \v, \" and \\;
// \xNN for other ASCII controls and for bytes that are not UTF-8; \uNNNN or
// \UNNNNNNNN for every other character that is not printable (spaces other
// than U+0020, format and private-use characters, unassigned code points).
std::string quoted(std::string_view s);

// The same escapes without the quotes, and with " and \ as they are: server
// and client text fit to print on a terminal, which no control character,
// escape sequence or invisible character in it can drive.
std::string printable(std::string_view s);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintable(char32_t c);

}  // namespace yd
