#pragma once
#include <cstdint>
#include <string>

namespace yd {

// A moment in Unix seconds as people read it: "2026-12-24 18:00 UTC".
std::string utcText(int64_t unixSeconds);

// The day of a moment as the page says it: "12 March" (UTC).
std::string utcDayText(int64_t unixSeconds);

// The moment a text of utcText's form names ("2026-12-24 18:00", " UTC"
// optional; a date alone is its midnight); false for anything else.
bool parseUtcText(const std::string& text, int64_t& unixSeconds);

// The current Unix time in seconds.
int64_t unixNow();

}  // namespace yd
