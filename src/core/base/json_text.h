#pragma once
// JSON text as the launcher writes it for files and for the page.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace yd {

// A JSON string literal. Besides the usual escapes, "<", ">", "&", U+2028 and
// U+2029 become \u escapes, so the text can stand inside a page's script.
std::string jsonString(std::string_view s);

// Compact JSON of a decoded value: object keys sorted, every number written
// as a double in the shortest form that reads back as the same double.
std::string jsonText(const nlohmann::json& v);

// ASCII case-insensitive comparison, as JSON member names are matched.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace yd
