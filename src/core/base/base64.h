#pragma once
#include <string>
#include <string_view>

namespace yd {

// Standard Base64 (RFC 4648: "+" and "/", "=" padding, no line breaks).
std::string base64(std::string_view bytes);

}  // namespace yd
