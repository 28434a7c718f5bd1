// The fetch layer's bookkeeping, without a server: how many requests the
// pool may have in flight, which host a request goes to, and the figures
// the tracker is given.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/fetch/connection_ceiling.h"
#include "core/fetch/fetch_progress.h"
#include "core/fetch/host_table.h"

namespace yd {
namespace {

using namespace std::chrono_literals;

// Steps at given seconds: a busy answer with so many others working, or a
// blob done; then the ceiling the step leaves.
struct step {
  double at;  // seconds from the start
  enum { busy, done } what;
  size_t working;  // busy: requests still working
  size_t expect;   // the ceiling after the step
};

TEST(ConnectionCeiling, AServerThatTakesNProbesRarelyAndEachFailedProbeWaitsTwiceAsLong) {
  constexpr size_t most = 12;
  const steadyTime t0{};
  struct sample {
    const char* what;
    std::vector<step> steps;
  } cases[] = {
      {"no busy answer: the hosts' own ceiling",
       {{0, step::done, 0, most}, {100, step::done, 0, most}}},
      {"a busy third request: two from then on, no probe within 10 s",
       {{0, step::busy, 2, 2}, {1, step::done, 0, 2}, {5, step::done, 0, 2}, {9.9, step::done, 0, 2},
        {10, step::done, 0, 3}}},
      {"the probe is refused: the next waits 20 s, then 40 s",
       {{0, step::busy, 2, 2}, {10, step::done, 0, 2}, {10, step::done, 0, 3}, {10.5, step::busy, 2, 2},
        {30, step::done, 0, 2}, {30.6, step::done, 0, 3}, {31, step::busy, 2, 2}, {70, step::done, 0, 2},
        {71.1, step::done, 0, 3}}},
      {"a probe that holds: the next follows at once",
       {{0, step::busy, 2, 2}, {10, step::done, 0, 2}, {10, step::done, 0, 3}, {11, step::done, 0, 3},
        {12, step::done, 0, 3}, {13, step::done, 0, 3}, {14, step::done, 0, 3}, {15, step::done, 0, 3},
        {16, step::done, 0, 4}}},
      {"never below one", {{0, step::busy, 0, 1}, {0.1, step::busy, 0, 1}}},
      {"a burst of refusals ends at the requests that work, not below",
       {{0, step::busy, 11, 11}, {0, step::busy, 6, 6}, {0, step::busy, 2, 2}, {0, step::busy, 2, 2},
        {0, step::busy, 2, 2}}},
  };
  for (const sample& c : cases) {
    connectionCeiling ceiling;
    for (const step& s : c.steps) {
      auto now = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(s.at));
      if (s.what == step::busy) ceiling.busy(most, s.working, 0ms, now);
      else ceiling.blobDone(most, now);
      EXPECT_EQ(ceiling.allowed(most, 0, 1), s.expect) << c.what << " at " << s.at << " s";
    }
  }
}

TEST(ConnectionCeiling, RetryAfterHoldsTheProbeAndABandwidthLimitSharesOutAtLeastAShare) {
  const steadyTime t0{};
  connectionCeiling ceiling;
  // Told more than one was allowed: the refused blob costs no attempt.
  EXPECT_TRUE(ceiling.busy(12, 4, 60s, t0));
  EXPECT_EQ(ceiling.allowed(12, 0, 1), 4u);
  for (int k = 0; k < 10; ++k) ceiling.blobDone(12, t0 + 30s);
  EXPECT_EQ(ceiling.allowed(12, 0, 1), 4u) << "a probe within the server's Retry-After";
  ceiling.blobDone(12, t0 + 61s);
  EXPECT_EQ(ceiling.allowed(12, 0, 1), 5u);
  // A lower host ceiling (a mirror left out) wins; a limit of 3 shares of
  // 64 KiB allows three; a tiny limit still one.
  EXPECT_EQ(ceiling.allowed(2, 0, 1), 2u);
  EXPECT_EQ(ceiling.allowed(12, 3 * 65536, 65536), 3u);
  EXPECT_EQ(ceiling.allowed(12, 100, 65536), 1u);
  EXPECT_FALSE(connectionCeiling().busy(1, 0, 0s, t0)) << "one connection: the blob's attempt counts";
}

TEST(HostTable, PicksInTurnWithRoomFirstLeavesOutAFailingMirrorAndLowersRangesOnly) {
  hostTable hosts("http://own", false, {"http://m1", "http://m2"}, 2, 100);
  std::vector<char> none(3, 0);
  EXPECT_EQ(hosts.ceiling(), 6u);
  EXPECT_EQ(hosts.pick(none, noHost, 0), 0u);
  EXPECT_EQ(hosts.pick(none, noHost, 4), 1u) << "turn counts round the hosts";
  hosts.started(1);
  hosts.started(1);
  EXPECT_EQ(hosts.pick(none, noHost, 1), 2u) << "a host at its own ceiling is passed over";
  hosts.started(2);
  hosts.started(2);
  hosts.started(0);
  hosts.started(0);
  EXPECT_EQ(hosts.pick(none, noHost, 1), 1u) << "all full: the turn's host after all";
  std::vector<char> failed{0, 1, 1};
  EXPECT_EQ(hosts.pick(failed, noHost, 1), 0u);
  EXPECT_EQ(hosts.pick(failed, 0, 1), 0u) << "the host just failed, when no other is left";
  EXPECT_EQ(hosts.pick({1, 1, 1}, noHost, 0), noHost);

  // Three failed blobs in a row leave a mirror out; a served one resets the count.
  hosts.failed(1);
  hosts.failed(1);
  hosts.served(1);
  hosts.failed(1);
  hosts.failed(1);
  EXPECT_EQ(hosts.pick(none, noHost, 1), 1u);
  hosts.failed(1);
  EXPECT_NE(hosts.pick(none, noHost, 1), 1u);
  EXPECT_EQ(hosts.ceiling(), 4u);
  // A slow mirror gives up its blob only to another host that can take it.
  EXPECT_TRUE(hosts.anotherBut({0, 0, 0}, 2)) << "the own server is in";
  EXPECT_FALSE(hosts.anotherBut({1, 0, 0}, 2)) << "m1 is out, the own server failed the blob: m2 is the last";
  // The last host left is never left out.
  for (int k = 0; k < 3; ++k) hosts.failed(2), hosts.failed(0);
  EXPECT_EQ(hosts.pick(none, noHost, 0), 0u);

  EXPECT_TRUE(hosts.sawHttp2(0));
  EXPECT_FALSE(hosts.sawHttp2(0));
  EXPECT_EQ(hosts.ceiling(), 100u);

  EXPECT_EQ(hosts.ranges(0), rangeSupport::several);
  hosts.rangesAre(0, rangeSupport::single);
  hosts.rangesAre(0, rangeSupport::several);
  EXPECT_EQ(hosts.ranges(0), rangeSupport::single) << "what a host refused stays refused";
  hosts.rangesAre(0, rangeSupport::none);
  EXPECT_EQ(hosts.ranges(0), rangeSupport::none);
  EXPECT_EQ(hosts.ranges(2), rangeSupport::several) << "per host";
}

TEST(FetchProgress, TurnsEveryEventIntoTheTrackersFiguresOnce) {
  tracker t;
  t.total = 1000;
  t.hold(100);  // the caller told of 100 proven bytes of blob 0
  fetchProgress p(2);
  p.heldAtStart(0, 100);
  p.arrived(0, 300);
  p.arrived(1, 50);
  p.drainInto(t);
  EXPECT_EQ(t.done, 450);
  // An attempt cut short at 250 proven bytes: what came after them goes back.
  p.keepProven(0, 250);
  p.drainInto(t);
  EXPECT_EQ(t.done, 250 + 50);
  // Blob 1 found 400 bytes in its base, then starts over from nothing.
  p.notFetched(1, 400);
  p.drainInto(t);
  EXPECT_EQ(t.total, 600);
  p.startOver(1);
  p.drainInto(t);
  EXPECT_EQ(t.total, 1000);
  EXPECT_EQ(t.done, 250);
  // Blob 0 starts over: its held bytes too.
  p.startOver(0);
  p.drainInto(t);
  EXPECT_EQ(t.done, 0);
  EXPECT_EQ(t.held, 0);
  p.drainInto(t);
  EXPECT_EQ(t.done, 0) << "drained once";
}

}  // namespace
}  // namespace yd
