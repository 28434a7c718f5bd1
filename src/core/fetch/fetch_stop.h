#pragma once
// When a blob's download ends early: the caller's stop, a pause, or an
// earlier blob that failed (later ones are abandoned, so that the first
// failure in order is the one raised). Requests ask at every piece that
// arrives; waits between attempts end as soon as the answer changes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>

#include "core/base/thread_safety.h"

namespace yd {

// Thrown through a request whose blob was abandoned or paused.
struct fetchAbandoned {};

class fetchStop {
 public:
  // Either hook may be empty; both are asked from any thread.
  fetchStop(std::function<bool()> stopWhen, std::function<bool()> pausedWhen)
      : stopWhen_(std::move(stopWhen)), pausedWhen_(std::move(pausedWhen)) {}

  bool stopped() const { return ended_ || (stopWhen_ && stopWhen_()); }
  bool paused() const { return pausedWhen_ && pausedWhen_(); }
  // Whether blob i's download is to end now.
  bool abandoned(size_t i) const { return stopped() || paused() || firstFailed_ < i; }
  // Only an earlier blob's failure or the end of the download: a pause
  // leaves the blob to go on later.
  bool givenUp(size_t i) const { return stopped() || firstFailed_ < i; }

  // Blob i failed for good.
  void failedAt(size_t i);
  size_t firstFailed() const { return firstFailed_; }
  // The download is over: every wait ends.
  void end();

  // Waits until `until`, or until blob i is abandoned; returns whether it is.
  bool waitUntil(std::chrono::steady_clock::time_point until, size_t i);

 private:
  std::function<bool()> stopWhen_, pausedWhen_;
  std::atomic<size_t> firstFailed_{std::numeric_limits<size_t>::max()};
  std::atomic<bool> ended_{false};
  guardMutex m_;
  std::condition_variable_any cv_;
};

}  // namespace yd
