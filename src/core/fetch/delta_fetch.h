#pragma once
// A blob assembled by chunks: what the staging file already holds, the
// chunks its base (an earlier blob the client holds, or the damaged copy
// being repaired) shares with it, and range requests for the rest. The
// plan is bookkeeping over the staging file; the requests are one at a
// time, each returning what it learned, and the pool decides what follows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/fetch/blob_job.h"
#include "core/fetch/fetch_progress.h"
#include "core/fetch/fetch_stop.h"
#include "core/fetch/host_table.h"
#include "core/fetch/request_facts.h"
#include "core/fetch/slow_mirror.h"
#include "core/server/byte_ranges.h"
#include "core/storage/blte_stream.h"
#include "core/storage/blte_table.h"

namespace yd {

// How one request for spans went.
enum class spanAnswer {
  answered,  // the server sent what it sent: check the chunks
  partly,    // several spans asked, one part answered: one span a request from now on
  ignored,   // a 200 with the whole file: no ranges (for several spans: not several at once)
  failed,    // no answer, a broken one, or a busy or failing server: try again
  refused,   // any other answer (a 416, say): for several spans, one at a time; for one, no ranges
};

struct spanResult {
  spanAnswer answer = spanAnswer::failed;
  int64_t got = 0;  // body bytes that arrived, counted as fetched
  bool transport = false;  // failed: no answer, or a broken one
  requestFacts facts;
};

// One request for `spans` of blob i at `url`; the bytes go to `out` with
// their place in the blob and count as fetched. Throws fetchAbandoned when
// `stop` says so, its bytes taken back: the spans are asked for again.
// A mirror that `watch` finds too slow fails the request.
spanResult requestSpans(const blobJob& j, size_t i, const std::string& url, const std::vector<byteSpan>& spans,
                        size_t sharing, const byterangesReader::sink& out, fetchProgress& p, const fetchStop& stop,
                        const slowWatch& watch);

class deltaPlan {
 public:
  // Spans asked for in one request: the Range line stays well within the
  // 8 KiB that servers take for one header line.
  static constexpr size_t spansPerRequest = 64;

  // The chunk table from what the staging file holds of an interrupted run,
  // else from the base when it is the same blob (a repair); otherwise the
  // head is fetched first.
  deltaPlan(blobJob& j, size_t i, fetchProgress& p);

  // The head to ask for next while the table is not known; empty once it is.
  std::optional<byteSpan> headWanted() const;
  // A request for the head `asked` begins: what an earlier try of it
  // brought is dropped.
  void headBegin(const byteSpan& asked) { head_.resize(size_t(asked.from)); }
  // Bytes of the head's request, in order; false for bytes out of order.
  bool headArrived(uint64_t pos, std::string_view bytes);
  // The head's request for `asked` is over (`ok`: it was answered). False
  // when the blob must be fetched whole instead.
  bool headDone(const byteSpan& asked, bool ok);

  // Once the table is known: which chunks are in place, in the base, or to
  // be fetched. False when the blob is better fetched whole (its base cannot
  // be read, or shares too little with it).
  bool chooseChunks(const fetchStop& stop);
  bool chosen() const { return chosen_; }

  // The next spans to ask for, at most `most`; empty when none is left.
  std::vector<byteSpan> next(size_t most) const;
  // After a request for `spans`: the chunks asked for that now check out
  // are done; returns their bytes.
  int64_t settle(const std::vector<byteSpan>& spans);
  void staged(uint64_t pos, std::string_view bytes);

  // Every chunk is in place: the blob is checked whole, and its entry's
  // header written when it checks out.
  bool finish();

 private:
  blobJob& j_;
  size_t i_;
  fetchProgress& p_;
  uint64_t blobAt_;
  bool resumed_;
  std::optional<blteTable> table_;
  std::string head_;
  uint64_t fetchedHead_ = 0;  // leading bytes fetched for the head
  std::vector<bool> want_;
  bool chosen_ = false;
};

}  // namespace yd
