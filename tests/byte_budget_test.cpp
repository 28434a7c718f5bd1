// The bandwidth limit's budget and its settings text, and a busy server's Retry-After.
#include "core/server/byte_budget.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/server/retry_after.h"
#include "failure_of.h"

namespace yd {
using namespace std::chrono_literals;

TEST(ByteBudget, ReadsRatesAsCurlWritesThem) {
  std::pair<const char*, uint64_t> good[] = {
      {"", 0},        {"0", 0},           {"1000", 1000},        {"500K", 512000}, {"500k", 512000},
      {"2M", 2097152}, {"1.5M", 1572864}, {"1G", 1073741824}, {"0.5K", 512},     {"4m", 4194304},
      {"17179869183G", 18446744072635809792u},  // the largest whole G below 2^64
  };
  for (auto& [text, rate] : good) EXPECT_EQ(parseRate(text), rate) << text;
  for (const char* text : {"fast", "2 M", " 2M", "2MB", "-1", "2M/s", "K", ".", "1e6", "0.0001K", "17179869184G", "999999999999999G"})
    EXPECT_EQ(testing::failureOf([&] { parseRate(text); }),
              std::string("\"").append(text) +
                  "\" is not a download limit: give bytes per second, or a number with K, M or G, as in 500K or 2M")
        << text;
}

// Two readers share one budget: together they get no more than the rate,
// after the first tenth of a second's burst. Only a lower bound is asserted;
// the benchmark measures how close to the rate a download comes.
TEST(ByteBudget, ReadersTogetherWaitForTheSharedRate) {
  byteBudget b;
  b.setRate(1000000);
  auto began = std::chrono::steady_clock::now();
  auto read = [&] {
    for (int i = 0; i < 5; ++i) b.take(50000);
  };
  std::thread other(read);
  read();
  other.join();
  // 500,000 bytes at 1,000,000 a second, less the burst: at least 0.4 s.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 390ms);

  b.setRate(0);
  began = std::chrono::steady_clock::now();
  b.take(100000000);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << "no limit: no wait";

  EXPECT_EQ(b.exchangeTime(600s, 1 << 20, 4), 600s);
  b.setRate(1 << 20);
  EXPECT_EQ(b.exchangeTime(600s, 10 << 20, 2), 600s + 40s) << "twice what the budget needs for each sharer";
}

TEST(RetryAfter, SecondsOrAnHttpDateBounded) {
  auto now = std::chrono::system_clock::time_point{} + std::chrono::seconds(1797436800);  // Wed, 16 Dec 2026 16:00:00 GMT
  struct {
    const char* value;
    int secs;
  } cases[] = {
      {"5", 5},
      {"0", 0},
      {"3600", 120},  // bounded
      {"Wed, 16 Dec 2026 16:00:30 GMT", 30},
      {"Wed, 16 Dec 2026 15:59:00 GMT", 0},  // past
      {"Thu, 17 Dec 2026 16:00:00 GMT", 120},
      {"", 0},
      {"soon", 0},
      {"-5", 0},
      {"Wed, 16 Foo 2026 16:00:30 GMT", 0},
      {"Wednesday, 16-Dec-26 16:00:30 GMT", 0},  // the obsolete forms are not read
  };
  for (auto& c : cases) EXPECT_EQ(retryAfterDelay(c.value, now, 120s).count(), c.secs) << c.value;
}

}  // namespace yd
