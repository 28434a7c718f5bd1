#include "core/server/tracker.h"

#include <gtest/gtest.h>

#include "progress_capture.h"

namespace yd {
using namespace yd::testing;
using namespace std::chrono_literals;

namespace {

// A tracker on a clock that moves only when the test says so.
struct fakeTimed {
  monotonicClock::time_point clock = monotonicClock::time_point{} + 1000h;
  tracker t;
  explicit fakeTimed(std::string label = "") {
    t.label = std::move(label);
    t.start = clock;
    t.now = [this] { return clock; };
  }
};

}  // namespace

TEST(Tracker, WorkedExampleShowsSizesAndTimeLeft) {
  progressCapture shown;
  fakeTimed f;
  f.t.label = "Downloading Wow-64_Custom.exe";
  f.t.total = 20000000;
  f.clock += 10s;
  f.t.add(5000000);
  ASSERT_EQ(shown.lines.size(), 1u);
  EXPECT_EQ(shown.lines[0].first, "Downloading Wow-64_Custom.exe  •  5.0 / 20.0 MB  •  30s left");
  EXPECT_EQ(shown.lines[0].second, 25.0);
}

TEST(Tracker, TextsAndPercentages) {
  struct {
    int64_t total, done;
    std::chrono::nanoseconds elapsed;
    const char* text;
    double pct;
  } cases[] = {
      {0, 123456, 5s, "L", 0},                                  // no expected size: the label alone
      {-5, 10, 5s, "L", 0},                                     // a negative total counts as none
      {10000000, 1250000, 500ms, "L  •  1.2 / 10.0 MB", 12.5},  // exact half to even, no estimate in the first second
      {10000000, 1350000, 1s, "L  •  1.4 / 10.0 MB", 13.5},     // exactly one second: still none
      // The double's own value decides, not the decimal's: 1.05 is stored a
      // little above 1.05, 1.15 and 3.45 a little below.
      {10000000, 1050000, 500ms, "L  •  1.1 / 10.0 MB", 10.5},
      {10000000, 1150000, 500ms, "L  •  1.1 / 10.0 MB", 11.5},
      {10000000, 3450000, 500ms, "L  •  3.5 / 10.0 MB", 34.5},
      {10000000, 1250001, 500ms, "L  •  1.3 / 10.0 MB", 12.50001},
      {1000000, 1500000, 5s, "L  •  1.5 / 1.0 MB", 100},  // more than expected: capped, no estimate
      {1000000, 1000000, 5s, "L  •  1.0 / 1.0 MB", 100},  // reached: no estimate
      {10000000, 0, 5s, "L  •  0.0 / 10.0 MB", 0},        // nothing yet: no estimate
      {10000000, 9999999, 5s, "L  •  10.0 / 10.0 MB  •  0s left", 99.99999},
      {123456789012, 1000, 2s, "L  •  0.0 / 123456.8 MB  •  68587h6m16s left", 100.0 * 1000 / 123456789012},
  };
  for (auto& c : cases) {
    progressCapture shown;
    fakeTimed f("L");
    f.t.total = c.total;
    f.clock += c.elapsed;
    f.t.add(c.done);
    ASSERT_EQ(shown.lines.size(), 1u) << c.text;
    EXPECT_EQ(shown.lines[0].first, c.text) << "done " << c.done << " of " << c.total;
    EXPECT_DOUBLE_EQ(shown.lines[0].second, c.pct) << c.text;
  }
}

TEST(Tracker, DurationForms) {
  std::pair<int64_t, const char*> cases[] = {{0, "0s"},        {45, "45s"},       {59, "59s"},      {60, "1m0s"},
                                             {65, "1m5s"},     {120, "2m0s"},     {3599, "59m59s"}, {3600, "1h0m0s"},
                                             {3605, "1h0m5s"}, {93780, "26h3m0s"}};
  for (auto& [s, text] : cases) EXPECT_EQ(durationText(s), text) << s;
}

TEST(Tracker, ShowsAtMostEveryTenthOfASecondUntilTheTotalIsReached) {
  progressCapture shown;
  fakeTimed f;
  f.t.total = 10000000;
  f.t.add(0);  // the first add always shows, even of nothing
  f.clock += 99ms;
  f.t.add(1000000);  // held back
  f.t.add(-500000);  // a take-back obeys the same rule
  f.clock += 1ms;
  f.t.add(1000000);  // 100 ms since the last line
  f.clock += 10ms;
  f.t.add(8500000);  // reaches the total: never held back
  f.t.add(1);        // past it: never held back either
  std::vector<std::pair<std::string, double>> expected = {{"  •  0.0 / 10.0 MB", 0},
                                                          {"  •  1.5 / 10.0 MB", 15},
                                                          {"  •  10.0 / 10.0 MB", 100},
                                                          {"  •  10.0 / 10.0 MB", 100}};
  EXPECT_EQ(shown.lines, expected);
}

TEST(Tracker, WithoutATotalEveryAddShows) {
  progressCapture shown;
  fakeTimed f;
  f.t.label = "Updating the launcher";
  for (int i = 0; i < 3; ++i) f.t.add(65536);
  ASSERT_EQ(shown.lines.size(), 3u);
  for (auto& [text, pct] : shown.lines) {
    EXPECT_EQ(text, "Updating the launcher");
    EXPECT_EQ(pct, 0);
  }
}

}  // namespace yd
