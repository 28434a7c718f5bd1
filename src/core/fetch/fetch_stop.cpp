#include "core/fetch/fetch_stop.h"

#include <algorithm>

namespace yd {

void fetchStop::failedAt(size_t i) {
  size_t was = firstFailed_;
  while (i < was && !firstFailed_.compare_exchange_weak(was, i)) {
  }
  guardLock lock(m_);
  cv_.notify_all();
}

void fetchStop::end() {
  ended_ = true;
  guardLock lock(m_);
  cv_.notify_all();
}

bool fetchStop::waitUntil(std::chrono::steady_clock::time_point until, size_t i) {
  // The caller's hooks cannot wake a wait: they are asked again every tenth
  // of a second.
  constexpr auto poll = std::chrono::milliseconds(100);
  guardLock lock(m_);
  for (;;) {
    if (abandoned(i)) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    cv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, poll));
  }
}

}  // namespace yd
