/*
 * Hands download chunks to one worker thread through a bounded queue and collects a key per
 * finished blob. One mutex guards the queue, counters and keys, while the keyer belongs to the
 * worker and runs unlocked. Tasks are handled strictly in queue order, so the begin, pieces and
 * end of one blob must be pushed in sequence and blobs must not interleave.
 */
#include "core/server/blob_keys.h"

namespace yd {

namespace {
// A few megabytes in flight are enough to keep both threads busy.
constexpr size_t queueLimit = 8 << 20;
}  // namespace

blobKeys::blobKeys() : worker_([this] { run(); }) {}

blobKeys::~blobKeys() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void blobKeys::push(task t) {
  std::unique_lock<std::mutex> lock(m_);
  // The limit is tested before the data is added, so a piece larger than 8 MiB still gets through
  // once the backlog is below it.
  changed_.wait(lock, [&] { return queued_ < queueLimit; });
  queued_ += t.data.size();
  ++pending_;
  queue_.push_back(std::move(t));
  changed_.notify_all();
}

void blobKeys::begin(size_t n) { push({kind::begin, n, {}}); }
void blobKeys::piece(std::string_view data) { push({kind::piece, 0, std::string(data)}); }
void blobKeys::end(size_t n) { push({kind::end, n, {}}); }

void blobKeys::run() {
  blteKeyer keyer;
  for (;;) {
    task t;
    {
      std::unique_lock<std::mutex> lock(m_);
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // The queue is empty here only when stopping, so tasks queued before destruction are still
      // handled.
      if (queue_.empty()) return;
      t = std::move(queue_.front());
      queue_.pop_front();
      queued_ -= t.data.size();
    }
    changed_.notify_all();
    std::string key;
    if (t.what == kind::begin) keyer = blteKeyer();
    if (t.what == kind::piece) keyer.update(t.data);
    if (t.what == kind::end) key = keyer.key();
    std::lock_guard<std::mutex> lock(m_);
    if (t.what == kind::end) {
      if (keys_.size() <= t.n) {
        keys_.resize(t.n + 1);
        ready_.resize(t.n + 1);
      }
      keys_[t.n] = std::move(key);
      ready_[t.n] = true;
    }
    // Counted down after the key is stored, so finish() cannot wake to a missing key.
    --pending_;
    changed_.notify_all();
  }
}

std::vector<std::string> blobKeys::doneFrom(size_t first) {
  std::lock_guard<std::mutex> lock(m_);
  std::vector<std::string> out;
  for (size_t i = first; i < keys_.size() && ready_[i]; ++i) out.push_back(keys_[i]);
  return out;
}

std::vector<std::string> blobKeys::finish(size_t first) {
  std::unique_lock<std::mutex> lock(m_);
  changed_.wait(lock, [&] { return pending_ == 0; });
  return std::vector<std::string>(keys_.begin() + std::min(first, keys_.size()), keys_.end());
}

}  // namespace yd
