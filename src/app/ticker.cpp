#include "app/ticker.h"

#include <thread>

namespace yd {

tickerClock realTickerClock() {
  return {[] { return tickClock::now(); },
          [](tickClock::time_point t) {
            std::this_thread::sleep_until(t);
            return true;
          }};
}

void runTicker(tickClock::duration period, const std::function<void()>& refresh, const tickerClock& clock) {
  tickClock::time_point next = clock.now() + period;
  for (;;) {
    if (!clock.sleepUntil(next)) return;
    for (;;) {
      refresh();
      tickClock::time_point now = clock.now();
      next += period;
      if (next > now) break;
      // The tick at `next` fell due during the refresh and is served now;
      // earlier ones that also fell due are dropped.
      while (next + period <= now) next += period;
    }
  }
}

}  // namespace yd
