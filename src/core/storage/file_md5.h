#pragma once
#include <string>

namespace yd {

// The lower-case hex MD5 of a file, read in pieces so that a large file is
// never held whole. Raises the read error's text.
std::string fileMD5(const std::string& path);
// The same with SHA-256.
std::string fileSHA256(const std::string& path);

}  // namespace yd
