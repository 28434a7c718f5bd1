#pragma once
// The download's figures for the tracker, from what the blobs' downloads
// report: bytes in, bytes taken back, bytes held and bytes that need not be
// fetched. Reports come from the workers, each blob's from the one worker
// that holds it at a time; the sums reach the tracker on the run loop's
// thread, which alone uses the tracker.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/server/tracker.h"

namespace yd {

class fetchProgress {
 public:
  explicit fetchProgress(size_t blobs) : blobs_(blobs) {}

  // Blob i began this run with `proven` bytes in place, which the tracker
  // was told of as held.
  void heldAtStart(size_t i, uint64_t proven) { blobs_[i].held = proven; }
  uint64_t held(size_t i) const { return blobs_[i].held; }
  // n bytes of blob i arrived (negative: n are taken back).
  void arrived(size_t i, int64_t n);
  // After an attempt that ended early: only the fetched bytes up to the
  // blob's `proven` bytes stay counted; the rest are fetched again.
  void keepProven(size_t i, uint64_t proven);
  // n bytes of blob i need not be fetched at all (in place, or in its base):
  // they leave the total.
  void notFetched(size_t i, int64_t n);
  // Blob i begins again from nothing: what it counted as fetched, as held
  // and as not to be fetched goes back.
  void startOver(size_t i);

  // What was reported since the last call, into the tracker's figures.
  void drainInto(tracker& t);

 private:
  struct blob {
    uint64_t held = 0;     // proven bytes the tracker counts as held
    int64_t fetched = 0;   // bytes counted into the tracker as fetched
    int64_t untotal = 0;   // bytes taken off the tracker's total
  };
  std::vector<blob> blobs_;
  std::atomic<int64_t> fetched_{0}, unheld_{0}, untotal_{0};
};

}  // namespace yd
