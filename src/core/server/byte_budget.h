#pragma once
// The player's bandwidth limit: one budget of bytes per second that every
// download of the process draws from, whichever connection the bytes come
// in on. A reader that runs ahead of the budget waits; the server's sending
// then slows through the connection's own flow control.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace yd {

class byteBudget {
 public:
  // Bytes per second; 0 lifts the limit. Takes effect for the next bytes.
  void setRate(uint64_t bytesPerSecond);
  uint64_t rate() const;
  // Accounts for n bytes just received and waits as long as the budget needs
  // to catch up with them. Without a limit it returns at once.
  void take(uint64_t n);
  // How long an exchange of `bytes` may take, given `base` without a limit:
  // a slow limit must not turn a sound download into a time-out.
  std::chrono::milliseconds exchangeTime(std::chrono::milliseconds base, uint64_t bytes, size_t sharing) const;

 private:
  mutable std::mutex m_;
  uint64_t rate_ = 0;
  // When the bytes taken so far are paid for at the rate. A budget unused
  // for a while lets at most a tenth of a second's worth through at once.
  std::chrono::steady_clock::time_point paidUntil_{};
};

// The process's one budget: set from the settings or the command line.
extern byteBudget downloadBudget;

// A rate as curl's --limit-rate writes it: bytes per second, or a number
// with the suffix K, M or G (either case; 1024-based), "2M", "500K", "1.5M".
// The empty text and 0 mean no limit. Raises a failure for anything else.
uint64_t parseRate(const std::string& text);

}  // namespace yd
