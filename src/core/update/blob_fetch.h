#pragma once
// Downloads the blobs of an update over several connections at once. Every
// blob's place in the staging archive is known from the manifest's sizes, so
// each streams straight to its offset, checked chunk by chunk on the way; its
// entry header is written last, once the whole blob checked out, which marks
// the entry complete for a later run.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/server/tracker.h"
#include "core/storage/blte_stream.h"
#include "core/update/delta_chunks.h"
#include "platform/files.h"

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

struct blobJob {
  std::string name;   // the manifest's Name, for the status line and messages
  std::string path;   // the server path
  std::string ekey;   // 16 bytes
  uint64_t size = 0;  // the blob's length, as the manifest declares it
  std::string sha256;  // 32 bytes, or empty when the manifest gives none
  stagingFile* file = nullptr;
  uint64_t entryAt = 0;  // where the entry's header begins in the file
  std::string header;    // the entry's 30-byte header
  uint64_t have = 0;     // leading blob bytes already in place and proven; size: complete
  // An earlier version the client holds intact: the chunks they share are
  // copied from it and only the others fetched, with range requests.
  std::optional<heldBase> base;
};

// What the staging file already holds of a job's blob: the verifier after
// the proven bytes, complete when the entry was finished by an earlier run.
blteVerifier provenInPlace(const blobJob& job);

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
// `stop`, asked from any thread, ends the download early once it says so:
// no blob starts any more, those under way end at their next piece, and
// fetchBlobs raises "the download was stopped".
void fetchBlobs(std::vector<blobJob>& jobs, tracker& t, const std::vector<std::string>& mirrors = {},
                const std::function<bool()>& stop = {});

}  // namespace yd
