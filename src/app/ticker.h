#pragma once
// The refresh ticker: calls refresh every `period`, counted from its start,
// within its own thread. While a refresh runs past its next tick, one due
// tick is held and served as soon as that refresh ends; the rest are dropped.
#include <chrono>
#include <functional>

namespace yd {

using tickClock = std::chrono::steady_clock;

struct tickerClock {
  std::function<tickClock::time_point()> now;
  // Sleeps until the time; false ends the ticker (never, in the launcher).
  std::function<bool(tickClock::time_point)> sleepUntil;
};

tickerClock realTickerClock();

void runTicker(tickClock::duration period, const std::function<void()>& refresh, const tickerClock& clock);

}  // namespace yd
