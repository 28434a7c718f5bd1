#include "core/server/byte_budget.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/base/failure.h"

namespace yd {

byteBudget downloadBudget;

namespace {
using clock_ = std::chrono::steady_clock;
constexpr auto burst = std::chrono::milliseconds(100);
}  // namespace

void byteBudget::setRate(uint64_t bytesPerSecond) {
  std::lock_guard lock(m_);
  rate_ = bytesPerSecond;
  paidUntil_ = clock_::now();
}

uint64_t byteBudget::rate() const {
  std::lock_guard lock(m_);
  return rate_;
}

void byteBudget::take(uint64_t n) {
  clock_::duration wait{};
  {
    std::lock_guard lock(m_);
    if (rate_ == 0 || n == 0) return;
    auto now = clock_::now();
    paidUntil_ = std::max(paidUntil_, now - burst);
    paidUntil_ += std::chrono::duration_cast<clock_::duration>(std::chrono::duration<double>(double(n) / double(rate_)));
    wait = paidUntil_ - now;
  }
  // Each reader waits for its own bytes alone; the lock is not held meanwhile,
  // so the others go on reading, each after the bytes taken before its own.
  if (wait > clock_::duration::zero()) std::this_thread::sleep_for(wait);
}

std::chrono::milliseconds byteBudget::exchangeTime(std::chrono::milliseconds base, uint64_t bytes,
                                                   size_t sharing) const {
  uint64_t r = rate();
  if (r == 0) return base;
  // Twice the time the whole budget would need, times the connections that share it.
  double ms = 2000.0 * double(bytes) * double(std::max<size_t>(1, sharing)) / double(r);
  if (ms > 1e12) ms = 1e12;
  return base + std::chrono::milliseconds(int64_t(ms));
}

uint64_t parseRate(const std::string& text) {
  if (text.empty()) return 0;
  const std::string bad = "\"" + text + "\" is not a download limit: give bytes per second, or a number with K, M or G, "
                          "as in 500K or 2M";
  size_t i = 0;
  double whole = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true) whole = whole * 10 + (text[i] - '0');
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true, scale /= 10)
      whole += (text[i] - '0') * scale;
  }
  if (!digits || whole > 1e15) throw failure(bad);
  double unit = 1;
  if (i < text.size()) {
    switch (text[i]) {
      case 'k': case 'K': unit = 1024.0; break;
      case 'm': case 'M': unit = 1024.0 * 1024; break;
      case 'g': case 'G': unit = 1024.0 * 1024 * 1024; break;
      default: throw failure(bad);
    }
    ++i;
  }
  if (i != text.size()) throw failure(bad);
  double rate = std::floor(whole * unit);
  // A fraction of a byte per second rounds to none; say so rather than lift the limit.
  if (whole > 0 && rate < 1) throw failure(bad);
  // 2^64 and above do not convert to 64 bits: refuse them rather than wrap to no limit.
  if (rate >= 18446744073709551616.0) throw failure(bad);
  return uint64_t(rate);
}

}  // namespace yd
