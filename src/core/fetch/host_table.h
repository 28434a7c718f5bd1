#pragma once
// The hosts a download spreads its blobs over (the realm's own server
// first, then its mirrors) and what it learned of each: how it answers
// (HTTP/2, range requests), the requests under way to it, and the blobs it
// failed. Pure bookkeeping: the caller holds the lock.
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace yd {

// What a host does with range requests, as its answers showed.
enum class rangeSupport {
  several,  // a request for several spans is answered (or has not failed yet)
  single,   // one span a request: several at once were refused or cut short
  none,     // even one span is answered with the whole file
};

inline constexpr size_t noHost = std::numeric_limits<size_t>::max();

class hostTable {
 public:
  // `ownHttp2`: the own server already answered this process over HTTP/2.
  // `perHost` and `perHttp2Host`: requests in flight one host takes at once,
  // over HTTP/1.1 (a connection each) and over HTTP/2 (streams of one).
  hostTable(const std::string& own, bool ownHttp2, const std::vector<std::string>& mirrors, size_t perHost,
            size_t perHttp2Host);

  size_t size() const { return hosts_.size(); }
  const std::string& url(size_t h) const { return hosts_[h].url; }

  // The host for a blob's next request: of the hosts not in `failed` (one
  // flag per host) and not left out, the first from `turn` on with room
  // below its own ceiling, else the first at all; `avoid`, the host that
  // just failed the blob, only when no other is left. noHost when every
  // host failed it.
  size_t pick(const std::vector<char>& failed, size_t avoid, size_t turn) const;

  // Whether a host other than `h` could still take a blob that failed on
  // the hosts in `failed`.
  bool anotherBut(const std::vector<char>& failed, size_t h) const;

  // What all hosts that are not left out take at once; at least one.
  size_t ceiling() const;

  void started(size_t h) { ++hosts_[h].inFlight; }
  void ended(size_t h) { --hosts_[h].inFlight; }

  // Host h failed a blob for good. A host that fails blob after blob is
  // left out for the rest of the download, unless it is the last one left;
  // returns whether this failure left it out.
  bool failed(size_t h);
  // Host h served a blob: its run of failures ends.
  void served(size_t h) { hosts_[h].failures = 0; }

  // Host h answered over HTTP/2; returns whether that is news.
  bool sawHttp2(size_t h);

  rangeSupport ranges(size_t h) const { return hosts_[h].ranges; }
  // Lowers what host h is known to do with ranges; never raises it.
  void rangesAre(size_t h, rangeSupport r);

 private:
  struct host {
    std::string url;
    int failures = 0;   // blobs it failed since it last served one
    bool out = false;   // left out for the rest of the download
    bool http2 = false;
    size_t inFlight = 0;
    rangeSupport ranges = rangeSupport::several;
  };
  size_t hostCeiling(size_t h) const { return hosts_[h].http2 ? perHttp2Host_ : perHost_; }
  std::vector<host> hosts_;
  size_t perHost_, perHttp2Host_;
};

}  // namespace yd
