#pragma once
// Work on a sequence of items spread over threads, its results taken in the
// sequence's order: what publish needs to compress and hash a blob's chunks
// on every core while writing them one after the other.
//
// Items are put on the calling thread; `work` runs on them on `jobs` threads
// at once; `use` gets each item once its work is done, in the order of put,
// on one thread of its own, so that it may keep state without a lock. At
// most `inFlight` items are held at any time (put waits for room), which
// bounds the memory whatever the length of the sequence. With one job
// everything runs on the calling thread, in order, as a plain loop would.
//
// The first failure of `work` or `use` stops the rest: later items are
// dropped unused, and put or finish throws it on the calling thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace yd {

template <class Item>
class orderedWork {
 public:
  // REQUIRES: jobs >= 1, inFlight >= jobs.
  orderedWork(unsigned jobs, size_t inFlight, std::function<void(Item&)> work, std::function<void(Item&)> use)
      : work_(std::move(work)), use_(std::move(use)), inFlight_(inFlight) {
    if (jobs <= 1) return;
    for (unsigned i = 0; i < jobs; ++i) workers_.emplace_back([this] { workLoop(); });
    user_ = std::thread([this] { useLoop(); });
  }
  ~orderedWork() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wakeAll();
    for (std::thread& t : workers_) t.join();
    if (user_.joinable()) user_.join();
  }
  orderedWork(const orderedWork&) = delete;
  orderedWork& operator=(const orderedWork&) = delete;

  void put(Item item) {
    if (workers_.empty()) {
      work_(item);
      use_(item);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return failed_ || held_.size() < inFlight_; });
    rethrow();
    held_.push_back({std::move(item), false, false});
    workable_.notify_one();
  }

  // Waits until every item put is used.
  void finish() {
    if (workers_.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return failed_ || held_.empty(); });
    rethrow();
  }

 private:
  struct slot {
    Item item;
    bool started, done;
  };

  // REQUIRES: mutex_ held.
  void rethrow() {
    if (failed_) std::rethrow_exception(failure_);
  }

  // REQUIRES: mutex_ held.
  void fail(std::exception_ptr e) {
    if (!failed_) failure_ = e;
    failed_ = true;
    wakeAll();
  }

  // Each wait has its own condition, so that an item put wakes one worker
  // and a result one user rather than every thread: items come fast.
  void wakeAll() {
    workable_.notify_all();
    usable_.notify_all();
    room_.notify_all();
  }

  void workLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      slot* next = nullptr;
      workable_.wait(lock, [&] {
        if (stopping_ || failed_) return true;
        for (slot& s : held_)
          if (!s.started) return (next = &s), true;
        return false;
      });
      if (!next) return;
      next->started = true;
      // A deque keeps its elements in place while others are added at its
      // end; this one stays held until it is used, after its work.
      lock.unlock();
      try {
        work_(next->item);
      } catch (...) {
        lock.lock();
        fail(std::current_exception());
        return;
      }
      lock.lock();
      next->done = true;
      // The user waits for the oldest item alone.
      if (&held_.front() == next) usable_.notify_one();
    }
  }

  void useLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      usable_.wait(lock, [&] { return stopping_ || failed_ || (!held_.empty() && held_.front().done); });
      if (stopping_ || failed_) return;
      slot& first = held_.front();
      lock.unlock();
      try {
        use_(first.item);
      } catch (...) {
        lock.lock();
        fail(std::current_exception());
        return;
      }
      lock.lock();
      held_.pop_front();
      room_.notify_one();  // put and finish wait on the calling thread alone
    }
  }

  const std::function<void(Item&)> work_, use_;
  const size_t inFlight_;
  std::mutex mutex_;
  std::condition_variable workable_;  // workers: an item to start, or the end
  std::condition_variable usable_;    // the user: the oldest item done, or the end
  std::condition_variable room_;      // put and finish: room, all used, or a failure
  std::deque<slot> held_;  // guarded by mutex_: put, not yet used, in order
  bool stopping_ = false;  // guarded by mutex_
  bool failed_ = false;    // guarded by mutex_
  std::exception_ptr failure_;  // guarded by mutex_
  std::vector<std::thread> workers_;
  std::thread user_;
};

}  // namespace yd
