#include "core/fetch/connection_ceiling.h"

#include <algorithm>

namespace yd {

size_t connectionCeiling::allowed(size_t most, uint64_t rate, uint64_t leastShare) const {
  size_t n = busySeen_ ? std::min(lowered_, most) : most;
  // More connections would only split a slow limit finer.
  if (rate) n = std::min<size_t>(n, size_t(std::max<uint64_t>(1, rate / leastShare)));
  return std::max<size_t>(1, n);
}

bool connectionCeiling::busy(size_t most, size_t working, std::chrono::milliseconds retryAfter, steadyTime now) {
  size_t was = busySeen_ ? std::min(lowered_, most) : most;
  bool many = was > 1;
  lowered_ = std::max<size_t>(1, std::min(was - 1, working));
  if (probing_) stretch_ = std::min(stretch_ * 2, longestStretch);
  probing_ = false;
  busySeen_ = true;
  calm_ = 0;
  probeAt_ = std::max(now + stretch_, now + retryAfter);
  return many;
}

void connectionCeiling::blobDone(size_t most, steadyTime now) {
  if (!busySeen_ || lowered_ >= most) return;
  ++calm_;
  // A probe that lasted a calm stretch of its own held: the server takes
  // more again, and the next probe follows at once.
  if (probing_ && calm_ >= 2 * lowered_) {
    probing_ = false;
    stretch_ = firstStretch;
    probeAt_ = now;
  }
  if (!probing_ && now >= probeAt_ && calm_ >= lowered_) {
    ++lowered_;
    probing_ = true;
    calm_ = 0;
    probeAt_ = now + stretch_;
  }
}

}  // namespace yd
