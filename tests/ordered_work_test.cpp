#include "core/base/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace yd {
namespace {

struct item {
  int n = 0;
  int square = 0;
};

// Work that takes longer for some items than for others, so that later ones
// finish first.
void slowly(item& i) {
  std::this_thread::sleep_for(std::chrono::microseconds((i.n * 7919) % 5 * 200));
  i.square = i.n * i.n;
}

TEST(OrderedWork, UsesEveryItemInTheOrderPutWithAtMostInFlightHeld) {
  for (unsigned jobs : {1u, 3u, 8u}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    const size_t inFlight = 2 * jobs;
    std::atomic<size_t> held{0}, mostHeld{0};
    std::vector<int> used;
    {
      orderedWork<item> work(
          jobs, inFlight, slowly,
          [&](item& i) {
            EXPECT_EQ(i.square, i.n * i.n);
            used.push_back(i.n);
            --held;
          });
      for (int n = 0; n < 200; ++n) {
        size_t now = ++held;
        for (size_t most = mostHeld; now > most && !mostHeld.compare_exchange_weak(most, now);) {
        }
        work.put({n, 0});
      }
      work.finish();
    }
    ASSERT_EQ(used.size(), 200u);
    for (int n = 0; n < 200; ++n) ASSERT_EQ(used[size_t(n)], n);
    // One more than the bound: the count rises before put waits for room.
    EXPECT_LE(mostHeld.load(), inFlight + 1);
  }
}

TEST(OrderedWork, AFailureStopsTheRestAndReachesTheCaller) {
  struct failingCase {
    const char* name;
    bool inWork;  // otherwise in use
  };
  for (const failingCase c : {failingCase{"work", true}, failingCase{"use", false}}) {
    for (unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(jobs));
      std::vector<int> used;
      std::string caught;
      try {
        orderedWork<item> work(
            jobs, 4 * jobs,
            [&](item& i) {
              if (c.inWork && i.n == 10) throw std::runtime_error("item 10 failed");
              slowly(i);
            },
            [&](item& i) {
              if (!c.inWork && i.n == 10) throw std::runtime_error("item 10 failed");
              used.push_back(i.n);
            });
        for (int n = 0; n < 1000; ++n) work.put({n, 0});
        work.finish();
      } catch (const std::runtime_error& e) {
        caught = e.what();
      }
      EXPECT_EQ(caught, "item 10 failed");
      // Some of those before it, in order (all of them on one thread), and
      // nothing from it on.
      if (jobs == 1) {
        EXPECT_EQ(used.size(), 10u);
      }
      ASSERT_LE(used.size(), 10u);
      for (size_t n = 0; n < used.size(); ++n) EXPECT_EQ(used[n], int(n));
    }
  }
}

}  // namespace
}  // namespace yd
