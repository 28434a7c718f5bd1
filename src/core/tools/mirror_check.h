#pragma once
// Whether the mirrors a tree's current manifest lists hold its blobs: each
// blob is asked of each mirror with a one-byte range request, whose answer
// gives the file's whole size (a 206's "bytes 0-0/SIZE", a 416's
// "bytes */SIZE" for an empty file, or a 200's Content-Length from a host
// that serves no ranges). Launchers cope with a mirror that is behind, but
// only a check after the sync tells the operator before the players do.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace yd {

struct mirrorReport {
  struct otherSize {
    std::string ekey;
    int64_t size = 0;      // what the mirror holds
    int64_t expected = 0;  // what the manifest declares
  };
  struct failedBlob {
    std::string ekey;
    std::string why;  // the status the mirror answered, or the client's error
  };
  std::string url;     // the mirror's base URL, without a trailing slash
  size_t blobs = 0;    // the build's blobs (each key once)
  size_t held = 0;     // of them, the ones it holds at their size
  // In the manifest's order.
  std::vector<std::string> missing;  // answered 404 or 410
  std::vector<otherSize> otherSizes;
  std::vector<failedBlob> failed;
  // Why no blob could be asked at all (the first request got no answer, or
  // none did); then the lists above stay empty. Also an unusable URL.
  std::string unreachable;
  std::chrono::milliseconds took{0};

  bool inStep() const { return unreachable.empty() && held == blobs; }
};

// Requests under way at once to each mirror: over HTTP/1.1 each one a
// connection of its own, which nginx's default of 512 per worker takes
// easily; over HTTP/2 they share one.
constexpr size_t mirrorChecksInFlight = 16;

// Checks every mirror of the current manifest of the tree at `tree`, all
// mirrors at once. Raises a failure when the tree holds no manifest or one
// that cannot be read.
std::vector<mirrorReport> checkMirrors(const std::string& tree);

}  // namespace yd
