#pragma once
// Downloads the blobs of an update over several connections at once. Every
// blob's place in the staging archive is known from the manifest's sizes, so
// each streams straight to its offset, checked chunk by chunk on the way; its
// entry header is written last, once the whole blob checked out, which marks
// the entry complete for a later run.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/fetch/blob_job.h"
#include "core/server/tracker.h"

namespace yd {

// The most requests in flight over HTTP/1.1, each on a connection of its
// own. Each small blob costs a round trip; a dozen in flight keep a long
// link busy while asking little of the server. Set once before any worker
// starts; benchmarks lower it.
extern size_t parallelDownloads;
// The most requests in flight once a server answered over HTTP/2, where they
// share a connection as streams: as many as one connection carries before
// the client opens another. Set and lowered as parallelDownloads is.
extern size_t http2Downloads;

// What the caller controls of a download while it runs. Each hook may be
// empty and is asked from any thread.
struct fetchControl {
  // Ends the download early once it says so: no blob starts any more, those
  // under way end at their next piece, and fetchBlobs raises "the download
  // was stopped".
  std::function<bool()> stop;
  // While it says so, no request is in flight: those under way end at their
  // next piece, keeping every proven byte, and go on from there (with range
  // requests) once it no longer does. The status line says "Paused", its
  // figures kept.
  std::function<bool()> paused;
  // The own server already answered this process over HTTP/2: the download
  // starts with as many requests as one connection carries.
  bool ownHttp2 = false;
};

// Fetches every job not yet complete, with up to parallelDownloads requests
// in flight to each host (http2Downloads to one that answers over HTTP/2):
// fewer while the server is busy (503, 429, refused or reset connections,
// Retry-After), and fewer under a bandwidth limit, which every request
// shares. "Downloading NAME" goes to `say` and the tracker's label once per
// fetched job, in order; the tracker counts the bytes fetched (and
// holds the proven bytes it was told of, until a job must start over).
// Raises the failure of the first job in order that fails, and asks for no
// job after a failed one again. A job with a base is assembled from the
// base's chunks and range requests for the rest, and checked whole; it is
// fetched whole when the server answers no ranges or anything does not
// check out. The tracker's total then drops by the bytes not fetched.
// Blobs are spread over the own server and `mirrors` (base URLs); a blob
// that a mirror fails (an error, a stall, a 404, bytes that do not check
// out) goes on at another host from its proven bytes, and fails only when
// every host failed it, with the own server's message where it failed too.
void fetchBlobs(std::vector<blobJob>& jobs, tracker& t, const std::vector<std::string>& mirrors,
                const fetchControl& control);
inline void fetchBlobs(std::vector<blobJob>& jobs, tracker& t, const std::vector<std::string>& mirrors = {},
                       const std::function<bool()>& stop = {}) {
  fetchBlobs(jobs, t, mirrors, fetchControl{stop, {}, false});
}

}  // namespace yd
