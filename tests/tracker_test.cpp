#include "core/server/tracker.h"

#include <gtest/gtest.h>

#include "core/base/status.h"
#include "progress_capture.h"

namespace yd {
using namespace yd::testing;
using namespace std::chrono_literals;

namespace {

// A tracker on a clock that moves only when the test says so. Unless a test
// says otherwise, the download's first byte came at the start.
struct fakeTimed {
  monotonicClock::time_point clock = monotonicClock::time_point{} + 1000h;
  tracker t;
  explicit fakeTimed(std::string label = "") {
    t.label = std::move(label);
    t.start = clock;
    t.firstFetched = clock;
    t.now = [this] { return clock; };
  }
};

// Records what reaches the speed hook.
struct speedCapture {
  std::vector<std::string> shown;
  std::function<void(const std::string&)> saved = downloadSpeed;
  speedCapture() {
    downloadSpeed = [this](const std::string& s) { shown.push_back(s); };
  }
  ~speedCapture() { downloadSpeed = saved; }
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

// A resumed update: what the disk held shows as done from the first line; the
// rate is of this run's bytes alone, timed from the first of them, so that
// checking the disk does not count as download time.
TEST(Tracker, HeldBytesShowAsDoneAndTheRateStartsAtTheFirstFetchedByte) {
  progressCapture shown;
  speedCapture speed;
  fakeTimed f("Downloading Patch");
  f.t.firstFetched = {};
  f.t.total = 80000000;
  f.t.hold(30000000);
  f.clock += 20s;  // checking what the disk holds
  f.t.add(0);      // no byte yet: the clock for the rate has not started
  f.clock += 100ms;
  f.t.add(65536);
  f.clock += 2s;
  f.t.add(20000000 - 65536);  // 20 MB in the 2 s since the first byte: 10 MB/s
  f.clock += 1s;
  f.t.add(30000000);  // complete
  std::vector<std::pair<std::string, double>> expected = {
      {"Downloading Patch  •  30.0 / 80.0 MB", 37.5},
      {"Downloading Patch  •  30.1 / 80.0 MB", 100.0 * 30065536 / 80000000},
      {"Downloading Patch  •  50.0 / 80.0 MB  •  3s left", 62.5},
      {"Downloading Patch  •  80.0 / 80.0 MB", 100},
  };
  EXPECT_EQ(shown.lines, expected);
  // The speed leaves the held bytes out, and ends with the download.
  EXPECT_EQ(speed.shown, (std::vector<std::string>{"10.0 MB/s", ""}));

  // Bytes held and then found to be needed after all (the server would not
  // continue a range) come off the done count, not the rate.
  fakeTimed g;
  g.t.total = 10000000;
  g.t.hold(4000000);
  g.t.hold(-4000000);
  g.clock += 2s;
  g.t.add(5000000);
  EXPECT_EQ(shown.lines.back().first, "  •  5.0 / 10.0 MB  •  2s left");
}

TEST(Tracker, SpeedOverTheLastSecondsInKilobytesOrMegabytes) {
  std::pair<double, const char*> texts[] = {
      {0, "0 kB/s"}, {499, "0 kB/s"}, {850400, "850 kB/s"}, {999499, "999 kB/s"}, {999500, "1.0 MB/s"},
      {4200000, "4.2 MB/s"}, {123456789, "123.5 MB/s"}};
  for (auto& [rate, text] : texts) EXPECT_EQ(speedText(rate), text) << rate;

  progressCapture shown;
  speedCapture speed;
  fakeTimed f;
  f.t.total = 1000000000;
  f.t.firstFetched = {};
  f.t.add(1000000);
  for (int i = 0; i < 10; ++i) {  // 1 MB/s for 10 s, then 5 MB/s
    f.clock += 1s;
    f.t.add(1000000);
  }
  for (int i = 0; i < 4; ++i) {
    f.clock += 1s;
    f.t.add(5000000);
  }
  ASSERT_FALSE(speed.shown.empty());
  EXPECT_EQ(speed.shown.front(), "1.0 MB/s");
  // After four seconds at the new rate the window holds it alone.
  EXPECT_EQ(speed.shown.back(), "5.0 MB/s");
}

}  // namespace yd
