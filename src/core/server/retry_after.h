#pragma once
// A busy server's Retry-After (RFC 9110 10.2.3): a number of seconds, or an
// HTTP date ("Wed, 16 Dec 2026 16:08:32 GMT").
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace yd {

// How long to wait from `now`, at most `longest`; zero for a date in the past
// and for a value that is neither form.
std::chrono::seconds retryAfterDelay(const std::string& value, std::chrono::system_clock::time_point now,
                                     std::chrono::seconds longest);

// The Unix time of an HTTP date in the form servers send (IMF-fixdate,
// "Sun, 06 Nov 1994 08:49:37 GMT"); nothing for any other text.
std::optional<int64_t> httpDate(const std::string& value);

}  // namespace yd
