#pragma once
// Path text helpers. Paths are UTF-8 text; client paths are joined onto the
// game folder with the platform's separator.
#include <string>
#include <string_view>

namespace yd {

// The platform's separator: '\\' on Windows, '/' elsewhere.
extern const char pathSeparator;

// Joins path elements with the platform's separator, without doubling a
// separator that the left side already ends with.
std::string join(std::string_view a, std::string_view b);
template <typename... More>
std::string join(std::string_view a, std::string_view b, std::string_view c, More... more) {
  return join(join(a, b), c, more...);
}

// The last element of a path ("0300000012.idx" of ".../Data/data/0300000012.idx").
std::string baseName(std::string_view path);
// Everything before the last element, or "" when there is no separator; a
// root keeps its separator ("/" of "/x", "D:\\" of "D:\\x" on Windows).
std::string dirName(std::string_view path);

}  // namespace yd
