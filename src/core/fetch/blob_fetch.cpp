#include "core/fetch/blob_fetch.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/base/status.h"
#include "core/fetch/fetch_pool.h"
#include "core/server/byte_budget.h"
#include "core/server/unreachable.h"

namespace yd {

size_t parallelDownloads = 12;
size_t http2Downloads = 100;

namespace {
// Under a bandwidth limit each connection gets at least this share of it:
// more connections would only split a slow limit finer.
constexpr uint64_t leastShare = 64 * 1024;
}  // namespace

fetchPool::fetchPool(std::vector<blobJob>& jobs, const std::vector<std::string>& mirrors,
                     const fetchControl& control)
    : jobs_(jobs),
      stop_(control.stop, control.paused),
      progress_(jobs.size()),
      rates_(mirrors.size() + 1),
      hosts_(server, control.ownHttp2, mirrors, parallelDownloads, http2Downloads),
      announced_(jobs.size(), 0),
      errors_(jobs.size()),
      finished_(jobs.size(), 0) {
  states_.reserve(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    finished_[i] = complete(jobs[i]);
    // The SHA-256 digests are made when the blob's download begins.
    states_.emplace_back(blteVerifier(jobs[i].ekey, jobs[i].size));
    states_.back().failedOn.assign(hosts_.size(), 0);
  }
}

void fetchPool::run(tracker& t) {
  bool any = false;
  for (const blobJob& j : jobs_) any = any || !complete(j);
  if (any) blobsDownloading(true);
  struct joiner {
    fetchPool& p;
    bool any;
    ~joiner() {
      {
        guardLock lock(p.m_);
        p.over_ = true;
      }
      p.stop_.end();
      p.cv_.notify_all();
      for (auto& th : p.threads_) th.join();
      if (any) blobsDownloading(false);
    }
  } join{*this, any};

  // The status hooks and the tracker are used from this thread alone.
  size_t said = 0;
  std::string label;  // the label the pause covers
  for (bool first = true;; first = false) {
    std::vector<std::string> labels;
    bool over;
    {
      guardLock lock(m_);
      if (!first) cv_.wait_for(lock, std::chrono::milliseconds(100));
      // Connections are added here only, up to what the server and the
      // bandwidth limit allow, while there are blobs left to start.
      size_t cap = capacity();
      for (size_t add = live_ < cap ? std::min(cap - live_, waiting()) : 0; add > 0; --add) {
        ++live_;
        threads_.emplace_back([this] { work(); });
      }
      for (; said < started_.size(); ++said) labels.push_back("Downloading " + jobs_[started_[said]].name);
      over = true;
      size_t until = std::min(stop_.firstFailed(), jobs_.size());
      for (size_t i = 0; i < until && over; ++i) over = finished_[i];
    }
    for (auto& l : labels) {
      t.label = label = l;
      say(l);
    }
    bool paused = stop_.paused() && !over;
    if (paused != (t.label == "Paused")) {
      t.label = paused ? "Paused" : label;
      t.shown = {};
      t.add(0);
    }
    progress_.drainInto(t);
    // Before the end is taken as such: a blob cut short by the stop counts as over.
    if (stop_.stopped()) throw failure("the download was stopped");
    if (over) break;
  }
  guardLock lock(m_);
  size_t failed = stop_.firstFailed();
  if (failed < jobs_.size()) {
    // Only a server that could not be reached leaves the client as playable as it was.
    if (states_[failed].unreachable) throw serverUnreachable(errors_[failed]);
    throw failure(errors_[failed]);
  }
}

size_t fetchPool::capacity() const { return ceiling_.allowed(hosts_.ceiling(), downloadBudget.rate(), leastShare); }

bool fetchPool::startable(size_t i) const { return i < stop_.firstFailed(); }

bool fetchPool::workLeft() {
  while (next_ < jobs_.size() && complete(jobs_[next_])) ++next_;
  bool fresh = next_ < jobs_.size() && startable(next_);
  return !over_ && !stop_.stopped() && !stop_.paused() &&
         (fresh || (!handedBack_.empty() && startable(*handedBack_.begin())));
}

// Blobs that no connection holds, counted up to `capacity()`.
size_t fetchPool::waiting() {
  if (!workLeft()) return 0;
  size_t n = 0, most = capacity();
  for (size_t k : handedBack_) n += startable(k) ? 1 : 0;
  for (size_t k = next_; k < jobs_.size() && n < most && startable(k); ++k) n += complete(jobs_[k]) ? 0 : 1;
  return n;
}

// The blob a connection takes next: one handed back first, as the earliest
// unfinished, unless a busy server asked it to wait and a fresh one is there
// to go on with meanwhile.
size_t fetchPool::take() {
  auto now = std::chrono::steady_clock::now();
  bool fresh = next_ < jobs_.size() && startable(next_);
  for (size_t k : handedBack_) {
    if (fresh && next_ < k) break;
    if (fresh && states_[k].notBefore > now) continue;
    handedBack_.erase(k);
    return k;
  }
  return next_++;
}

void fetchPool::work() {
  for (;;) {
    size_t i;
    {
      guardLock lock(m_);
      // A connection beyond what the server now takes ends here.
      if (live_ > capacity() || !workLeft()) {
        --live_;
        cv_.notify_all();
        return;
      }
      i = take();
      if (!announced_[i]) {
        announced_[i] = 1;
        started_.push_back(i);
      }
    }
    cv_.notify_all();
    std::string error;
    outcome o = outcome::done;
    try {
      o = fetch(i, error);
    } catch (const fetchAbandoned&) {
      // Paused, it goes on later from its proven bytes; otherwise the
      // download is over for it.
      o = stop_.givenUp(i) ? outcome::done : outcome::handedBack;
    } catch (const std::exception& e) {
      error = e.what();
      o = outcome::failed;
    }
    // A blob that is over holds no digest state: thousands of them may be.
    if (o != outcome::handedBack) {
      states_[i].whole.v = blteVerifier(jobs_[i].ekey, jobs_[i].size);
      states_[i].delta.reset();
    }
    {
      guardLock lock(m_);
      if (o == outcome::handedBack) {
        handedBack_.insert(i);
      } else {
        finished_[i] = 1;
        if (o == outcome::failed) {
          errors_[i] = error;
          stop_.failedAt(i);
        }
      }
    }
    cv_.notify_all();
  }
}

void fetchBlobs(std::vector<blobJob>& jobs, tracker& t, const std::vector<std::string>& mirrors,
                const fetchControl& control) {
  fetchPool p(jobs, mirrors, control);
  p.run(t);
}

}  // namespace yd
