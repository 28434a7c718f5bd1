#pragma once
// One GET under the player's bandwidth limit: the documents and every blob
// request go through here, so the limit and the exchange's time allowance
// are worked out in one place. The body's bytes are paid for against the
// budget before the handler sees them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"

namespace yd {

// GETs `url` as httpGet does. `bytes` is what the exchange is expected to
// carry and `sharing` how many exchanges share the limit with it: together
// they stretch the time allowance, so that a slow limit does not turn a
// sound download into a time-out.
std::string exchange(const std::string& url, uint64_t bytes, size_t sharing, const std::vector<std::string>& headers,
                     const std::function<bool(const httpHead&)>& onHead,
                     const std::function<void(std::string_view)>& onBody);

}  // namespace yd
