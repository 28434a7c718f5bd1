#pragma once
#include <cstdint>
#include <string>

namespace yd {

// A moment in Unix seconds as people read it: "2026-12-24 18:00 UTC".
std::string utcText(int64_t unixSeconds);

// The current Unix time in seconds.
int64_t unixNow();

}  // namespace yd
