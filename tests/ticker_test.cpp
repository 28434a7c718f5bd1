/*
 * Checks when runTicker starts its refreshes, with a 30 s period and a fake clock, so no real time
 * passes. Each refresh notes its start and moves the clock by its set duration; the last one makes
 * the next sleep fail, which ends the run.
 */
#include "app/ticker.h"

#include <gtest/gtest.h>

#include <vector>

namespace yd {

using std::chrono::seconds;

// A clock that only moves when the ticker sleeps or a refresh takes time.
struct fakeClock {
  tickClock::time_point t{};
  tickClock::time_point start = t;
  int sleeps = 0, maxSleeps = 0;

  // Both functions hold `this`, so the fakeClock must stay in place while they are used.
  tickerClock clock() {
    return {[this] { return t; },
            [this](tickClock::time_point until) {
              if (++sleeps > maxSleeps) return false;
              // A time already past leaves the clock alone, as time must not run backwards.
              if (until > t) t = until;
              return true;
            }};
  }
  long at() const { return long(std::chrono::duration_cast<seconds>(t - start).count()); }
};

TEST(Ticker, RefreshesEveryPeriodAndHoldsOneDueTickWhileARefreshRunsLong) {
  // In the 100 s case the refresh runs from 30 to 130; the ticks at 60, 90 and 120 shrink to one
  // at 130, and 150 is next.
  const struct {
    const char* name;
    std::vector<long> durations;  // seconds each refresh takes, in order
    std::vector<long> starts;     // when each refresh starts
  } cases[] = {
      {"quick refreshes: one per tick from 30 s on", {0, 0, 0}, {30, 60, 90}},
      {"a 100 s refresh: one catch-up at its end, then back on the grid", {100, 0, 0, 0}, {30, 130, 150, 180}},
      {"a refresh ending exactly at a tick: that tick is served at once", {30, 0, 0}, {30, 60, 90}},
      {"a slow catch-up holds one more tick", {100, 45, 0, 0}, {30, 130, 175, 180}},
      {"a refresh just shorter than the period: no catch-up", {29, 0, 0}, {30, 60, 90}},
  };
  for (const auto& c : cases) {
    fakeClock clock;
    clock.maxSleeps = 100;
    std::vector<long> starts;
    size_t n = 0;
    runTicker(
        seconds(30),
        [&] {
          starts.push_back(clock.at());
          clock.t += seconds(n < c.durations.size() ? c.durations[n] : 0);
          if (++n == c.durations.size()) clock.maxSleeps = 0;  // stop at the next sleep
        },
        clock.clock());
    EXPECT_EQ(starts, c.starts) << c.name;
  }
}

}  // namespace yd
