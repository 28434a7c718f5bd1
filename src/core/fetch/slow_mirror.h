#pragma once
// A mirror that trickles holds its blob for as long as the exchange may
// last, though another host would serve it in moments: the stall rule only
// cuts a transfer that all but stops. So each host's last measured rate is
// kept, and a request to a mirror that, after a window, has come at less
// than an eighth of the fastest other host's rate gives its blob to
// another host, from the bytes it proved; one under 16 KiB/s does after a
// fifth of the window.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace yd {

// How long a mirror's request runs before its rate is judged. Tests shorten it.
extern std::chrono::milliseconds slowMirrorWindow;  // 10 s

// Each host's rate as its last whole request measured it, in bytes a second;
// safe from any thread.
class hostRates {
 public:
  explicit hostRates(size_t hosts) : rates_(hosts) {}
  void served(size_t h, uint64_t bytes, std::chrono::steady_clock::duration took);
  // The fastest rate measured at any host but `h`; 0 when none is known.
  uint64_t fastestBut(size_t h) const;

 private:
  std::vector<std::atomic<uint64_t>> rates_;
};

// One request's watch: none for the own server, which is the last resort,
// nor for the last host left for a blob.
class slowWatch {
 public:
  // `judged`: whether this request may give its blob up at all.
  slowWatch(const hostRates& rates, size_t host, bool judged)
      : rates_(rates), host_(host), mirror_(judged), began_(std::chrono::steady_clock::now()) {}
  // Whether the request, `got` bytes in, is to give its blob up.
  bool tooSlow(uint64_t got) const;

 private:
  const hostRates& rates_;
  size_t host_;
  bool mirror_;
  std::chrono::steady_clock::time_point began_;
};

}  // namespace yd
