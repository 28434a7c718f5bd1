#pragma once
// A patch server tree is served by a web server that runs as another user:
// every folder and file in it must be readable by everyone.
#include <cstdint>
#include <string>

namespace yd {

// Where modes exist, adds read access for everyone to `root` and to every
// folder and file under it, search access to folders, and execute access
// where the owner has it; no permission is taken away. Links are neither
// followed nor changed. Returns how many modes it changed (0 where the
// platform has none). A mode it cannot change raises a failure.
uint64_t shareTree(const std::string& root);

}  // namespace yd
