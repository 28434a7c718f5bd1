#pragma once
// Hexadecimal text of byte strings: keys in server documents and file names.
#include <string>
#include <string_view>

namespace yd {

// Lower-case hexadecimal, two characters per byte.
std::string toHex(std::string_view bytes);

// Decodes letters of either case into `out`. Returns false, and leaves `out`
// empty, when the text has an odd length or a character that is no digit.
bool fromHex(std::string_view text, std::string& out);

// The same, returning the empty string on bad input.
std::string fromHex(std::string_view text);

}  // namespace yd
