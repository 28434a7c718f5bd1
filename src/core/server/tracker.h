#pragma once
// Counts the bytes of one long operation over its downloads and turns the
// count into a status line for the `progress` hook: label, megabytes and an
// estimate of the time left, at most about ten times a second.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace yd {

using monotonicClock = std::chrono::steady_clock;

struct tracker {
  std::string label;  // the current activity, shown first
  int64_t done = 0;   // bytes counted so far; falls back when a failed attempt takes its bytes back
  int64_t total = 0;  // bytes expected; 0: unknown
  monotonicClock::time_point start = monotonicClock::now();
  // When a line was last shown. The zero time counts as longer ago than any
  // interval, so the first add always shows.
  monotonicClock::time_point shown{};
  // The clock, replaceable so that tests can move time by hand.
  std::function<monotonicClock::time_point()> now = monotonicClock::now;

  // Counts n bytes (negative: takes them back) and calls `progress` at most
  // once: not within 100 ms of the last line while the total is known and
  // not yet reached.
  void add(int64_t n);
};

// "  •  done / total MB", each figure in tenths of a megabyte (10^6 bytes),
// an exact half rounded to the even tenth.
std::string sizePart(int64_t done, int64_t total);
// A whole number of seconds as "0s", "45s", "1m5s" or "26h3m0s".
std::string durationText(int64_t seconds);

}  // namespace yd
