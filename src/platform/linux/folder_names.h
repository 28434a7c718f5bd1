#pragma once
// Reading a folder's names, shared by the Linux files, tree and mode code.
#include <string>
#include <vector>

namespace yd {

// The names in the folder open as `dir` (or in `path` itself when `dir` is
// -1), without "." and "..". `path` names it in failures, which carry the
// system's text.
std::vector<std::string> folderNames(int dir, const std::string& path);

}  // namespace yd
