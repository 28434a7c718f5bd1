/*
 * Each report changes a blob's own count and a shared sum together; drainInto empties the sums by
 * exchange, so a report landing meanwhile waits for the next call.
 */
#include "core/fetch/fetch_progress.h"

namespace yd {

void fetchProgress::arrived(size_t i, int64_t n) {
  blobs_[i].fetched += n;
  fetched_ += n;
}

void fetchProgress::keepProven(size_t i, uint64_t proven) {
  // With 700 proven, 200 held and 600 fetched, keep is 500 and 100 are taken back.
  int64_t keep = int64_t(proven) - int64_t(blobs_[i].held);
  arrived(i, keep - blobs_[i].fetched);
}

void fetchProgress::notFetched(size_t i, int64_t n) {
  blobs_[i].untotal += n;
  untotal_ += n;
}

void fetchProgress::startOver(size_t i) {
  blob& b = blobs_[i];
  notFetched(i, -b.untotal);
  arrived(i, -b.fetched);
  unheld_ += int64_t(b.held);
  b.held = 0;
}

void fetchProgress::drainInto(tracker& t) {
  if (int64_t back = unheld_.exchange(0)) t.hold(-back);
  if (int64_t u = untotal_.exchange(0)) t.total -= u;
  if (int64_t n = fetched_.exchange(0)) t.add(n);
}

}  // namespace yd
