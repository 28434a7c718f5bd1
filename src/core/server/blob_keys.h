#pragma once
// Encoding keys of downloaded blobs, computed on a thread of their own so
// that hashing overlaps the download instead of following it. Blobs are
// numbered in download order; each is fed as begin, pieces, end, and a
// retried download simply begins the same blob again.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/storage/archive_entry.h"

namespace yd {

class blobKeys {
public:
  blobKeys();
  ~blobKeys();
  blobKeys(const blobKeys&) = delete;
  blobKeys& operator=(const blobKeys&) = delete;

  // (Re)starts blob `n`; earlier pieces of it are forgotten.
  void begin(size_t n);
  void piece(std::string_view data);
  void end(size_t n);

  // The keys of blobs first, first + 1, ... whose hashing has finished, up to
  // the first one still pending: entry i is blteKey of blob first + i.
  std::vector<std::string> doneFrom(size_t first);
  // Waits until every ended blob is hashed; the keys from blob `first` on.
  std::vector<std::string> finish(size_t first);

private:
  enum class kind { begin, piece, end };
  struct task {
    kind what;
    size_t n;
    std::string data;
  };
  void run();
  void push(task t);

  std::mutex m_;
  std::condition_variable changed_;
  std::deque<task> queue_;
  size_t queued_ = 0;  // bytes waiting, bounded so memory stays flat
  size_t pending_ = 0; // tasks not yet handled
  bool stopping_ = false;
  std::vector<std::string> keys_;
  std::vector<bool> ready_;
  std::thread worker_;
};

}  // namespace yd
