/*
 * Checks the gate between threads that write client files and the one that closes it. A writer
 * holds the gate for the lifetime of a writingClientFiles object; closing waits for such holds to
 * end and blocks later ones.
 */
#include "core/update/client_writes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace yd {

using namespace std::chrono_literals;

TEST(ClientWrites, ClosingWaitsForAWriteInProgressAndAdmitsNoNewOne) {
  // Leaked on purpose: a writer that arrives after the close stays blocked
  // until the process ends, as in the launcher.
  auto* gate = new writeGate;
  std::promise<void> release;
  std::promise<void> entered;
  std::thread writer([&, done = release.get_future()]() mutable {
    writingClientFiles hold(*gate);
    entered.set_value();
    done.wait();
  });
  // Without this wait the close could come first and the writer would never get in.
  entered.get_future().wait();

  auto closed = std::async(std::launch::async, [gate] { gate->closeAndWait(); });
  EXPECT_EQ(closed.wait_for(200ms), std::future_status::timeout) << "closed while a write was in progress";
  release.set_value();
  EXPECT_EQ(closed.wait_for(10s), std::future_status::ready);
  writer.join();

  std::atomic<bool> late{false};
  // Detached because this thread is expected to stay blocked, so joining it would hang the test.
  std::thread([gate, &late] {
    writingClientFiles hold(*gate);
    late = true;
  }).detach();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(late) << "a write began after the close";
}

TEST(ClientWrites, ClosingWithoutWritesReturnsAtOnce) {
  writeGate gate;
  { writingClientFiles hold(gate); }
  auto closed = std::async(std::launch::async, [&gate] { gate.closeAndWait(); });
  EXPECT_EQ(closed.wait_for(10s), std::future_status::ready);
}

}  // namespace yd
