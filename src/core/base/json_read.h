#pragma once
// Reading JSON that comes from outside the program: the server's documents
// and launcher.json. Nesting is limited, so that no document, however deep,
// can exhaust a thread's stack in a reader or writer that walks it.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace yd {

// No document we read needs more than a handful of levels; a deeper one is
// treated as undecodable.
inline constexpr int jsonDepthLimit = 512;

// One JSON value with nothing but white space around it. Raises a failure
// with the reader's text when the text is no such value or nests deeper than
// jsonDepthLimit.
nlohmann::json readJson(std::string_view text);
// The same, keeping object members in document order.
nlohmann::ordered_json readOrderedJson(std::string_view text);

}  // namespace yd
