#include "core/fetch/slow_mirror.h"

#include <algorithm>

namespace yd {

std::chrono::milliseconds slowMirrorWindow = std::chrono::seconds(10);

namespace {
// A mirror this many times slower than the fastest other host gives way.
constexpr uint64_t slowerBy = 8;
// Below this rate it gives way after a fifth of the window: a mirror that
// trickles would otherwise cost every blob it holds the whole window.
constexpr uint64_t trickle = 16 * 1024;
}  // namespace

void hostRates::served(size_t h, uint64_t bytes, std::chrono::steady_clock::duration took) {
  auto us = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
  rates_[h] = bytes * 1000000 / uint64_t(us);
}

uint64_t hostRates::fastestBut(size_t h) const {
  uint64_t best = 0;
  for (size_t k = 0; k < rates_.size(); ++k)
    if (k != h) best = std::max<uint64_t>(best, rates_[k]);
  return best;
}

bool slowWatch::tooSlow(uint64_t got) const {
  if (!mirror_) return false;
  auto took = std::chrono::steady_clock::now() - began_;
  if (took < slowMirrorWindow / 5) return false;
  uint64_t fastest = rates_.fastestBut(host_);
  auto ms = uint64_t(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  uint64_t rate = got * 1000 / ms;
  if (fastest == 0 || rate * slowerBy >= fastest) return false;
  return took >= slowMirrorWindow || rate < trickle;
}

}  // namespace yd
