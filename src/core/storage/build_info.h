#pragma once
// The client's `.build.info`: a "|"-separated text table whose header names
// each column as "Name!Type". The launcher reads the active row's build key
// and version and keeps the whole text to write it back later.
#include <string>

namespace yd {

struct buildInfo {
  std::string raw;       // the file byte for byte, carriage returns included
  std::string buildKey;  // "Build Key" of the first row whose Active is "1"
  std::string version;   // "Version" of that row, untrimmed
};

// Reads `.build.info` in `root`; throws a failure when it cannot be read,
// lacks one of the three columns or has no active row.
buildInfo readBuildInfo(const std::string& root);

// `info.raw` switched to build key `key`: every occurrence of the old key is
// replaced, left to right. An empty old key cannot be searched for, and one
// with a carriage return inside its field does not occur in the file as
// read; then the active row's Build Key field itself is written.
std::string switchBuildKey(const buildInfo& info, const std::string& key);

// True when the build config file of `key` exists (a folder counts); never
// throws.
bool configExists(const std::string& root, const std::string& key);

}  // namespace yd
