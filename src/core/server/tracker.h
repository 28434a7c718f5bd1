#pragma once
// Counts the bytes of one long operation over its downloads and turns the
// count into a status line for the `progress` hook: label, megabytes and an
// estimate of the time left, at most about ten times a second.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>

namespace yd {

using monotonicClock = std::chrono::steady_clock;

struct tracker {
  std::string label;  // the current activity, shown first
  int64_t done = 0;   // bytes counted so far; falls back when a failed attempt takes its bytes back
  int64_t total = 0;  // bytes expected; 0: unknown
  // Of `done`, the bytes that were already on disk when this run began: they
  // show as done from the start, but no rate is made of them.
  int64_t held = 0;
  monotonicClock::time_point start = monotonicClock::now();
  // When this run's first byte arrived; the zero time until then. The rate
  // and the time left are measured from here, so that checking what the
  // disk holds does not count as download time.
  monotonicClock::time_point firstFetched{};
  // The player paused the downloads: the line keeps its figures but shows
  // no time left, and no speed is shown.
  bool paused = false;
  // When a line was last shown. The zero time counts as longer ago than any
  // interval, so the first add always shows.
  monotonicClock::time_point shown{};
  // The clock, replaceable so that tests can move time by hand.
  std::function<monotonicClock::time_point()> now = monotonicClock::now;

  // Counts n bytes (negative: takes them back) and calls `progress` at most
  // once: not within 100 ms of the last line while the total is known and
  // not yet reached.
  void add(int64_t n);
  // Counts n bytes as done that this run need not fetch (negative: bytes it
  // must fetch after all). Shows nothing; the next add does.
  void hold(int64_t n) {
    done += n;
    held += n;
  }

private:
  // This run's fetched bytes over the last few seconds, for the speed shown
  // beside the status line.
  std::deque<std::pair<monotonicClock::time_point, int64_t>> recent_;
  std::string speedShown_;
  void showSpeed(monotonicClock::time_point t);
};

// Bytes per second as the page shows a download's speed: "850 kB/s",
// "4.2 MB/s" (10^3 and 10^6 bytes).
std::string speedText(double bytesPerSecond);

// "  •  done / total MB", each figure in tenths of a megabyte (10^6 bytes),
// an exact half rounded to the even tenth.
std::string sizePart(int64_t done, int64_t total);
// A whole number of seconds as "0s", "45s", "1m5s" or "26h3m0s".
std::string durationText(int64_t seconds);

}  // namespace yd
