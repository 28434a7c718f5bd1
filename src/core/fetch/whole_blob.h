#pragma once
// One attempt at a blob as a whole, at one host: from the bytes proven so
// far with a range request, under the validator (If-Range) the same host
// gave before, streamed to the blob's place in the staging file and checked
// chunk by chunk on the way; the entry's header written once it checked out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/fetch/blob_job.h"
#include "core/fetch/fetch_progress.h"
#include "core/fetch/fetch_stop.h"
#include "core/fetch/host_table.h"
#include "core/fetch/request_facts.h"
#include "core/fetch/slow_mirror.h"
#include "core/storage/blte_stream.h"

namespace yd {

// A blob's whole download across attempts, also when another connection
// takes it over.
struct wholeState {
  explicit wholeState(blteVerifier fresh) : v(std::move(fresh)) {}
  blteVerifier v;
  std::string validator;
  size_t validatorHost = noHost;  // validators hold for the host that sent them alone
};

struct wholeResult {
  enum { done, bad, failed } end = failed;
  std::string error;  // failed: the client's words, or the status text
  bool transport = false;  // failed: no answer or a broken one, not an error status
  requestFacts facts;
};

// Blob i of `p`, `s` its state, at host `host` (base URL `url`) while
// `sharing` requests share the bandwidth limit. Bytes that are not the
// blob's end the attempt as bad; an attempt that ends early keeps its proven
// bytes (the verifier rewound to them), also one that `watch` finds too
// slow. Throws fetchAbandoned when `stop` says so.
wholeResult fetchWhole(blobJob& j, size_t i, wholeState& s, size_t host, const std::string& url, size_t sharing,
                       fetchProgress& p, const fetchStop& stop, const slowWatch& watch);

}  // namespace yd
