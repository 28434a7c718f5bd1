#pragma once
// How many requests the server takes at once, as far as the download knows.
// It starts at the hosts' own ceiling; a busy answer (503, 429, a refused or
// reset connection) lowers it to the requests that were working, never
// below one. With a server that was busy, one more request is tried again
// (a probe) only after a quiet stretch, which doubles each time a probe is
// refused: a server that takes N at a time then costs one refused request
// per stretch, not one every few blobs. Pure bookkeeping: the caller holds
// the lock and supplies the time.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace yd {

using steadyTime = std::chrono::steady_clock::time_point;

class connectionCeiling {
 public:
  // The first wait before a probe, and the longest.
  static constexpr std::chrono::seconds firstStretch{10}, longestStretch{300};

  // Requests in flight allowed now, given the hosts' own ceiling `most` and
  // a bandwidth limit of `rate` bytes a second (0: none), under which each
  // request keeps at least `leastShare` of it.
  size_t allowed(size_t most, uint64_t rate, uint64_t leastShare) const;

  // A busy answer at `now`, while `working` other requests were in flight
  // (the server takes those, and so the ceiling becomes);
  // the server asked for `retryAfter` of quiet (zero: it did not). Returns
  // whether more than one request was allowed: the blob then simply goes on
  // at a connection that stays, costing no attempt.
  bool busy(size_t most, size_t working, std::chrono::milliseconds retryAfter, steadyTime now);

  // A blob finished at `now` without a busy answer.
  void blobDone(size_t most, steadyTime now);

  // Whether a busy answer was ever seen (the ceiling then no longer follows
  // the hosts' own straight away).
  bool busySeen() const { return busySeen_; }
  // The ceiling a busy answer left, while busySeen().
  size_t lowered() const { return lowered_; }

 private:
  size_t lowered_ = 0;  // the ceiling once busySeen_
  bool busySeen_ = false;
  size_t calm_ = 0;      // blobs finished since the last busy answer or probe
  bool probing_ = false;  // lowered_ was raised by a probe not yet proven
  steadyTime probeAt_{};
  std::chrono::seconds stretch_ = firstStretch;
};

}  // namespace yd
