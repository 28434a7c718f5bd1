#include "platform/linux/curl_transfers.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace yd {

namespace {

// Body bytes a transfer may have queued before it pauses until its caller
// has taken them: a few reads, so that a caller busy hashing and writing
// what it took does not stop its transfer (a pause costs curl a copy and
// this thread a round trip), unless all transfers together hold
// queuedBudget already; one read's worth always, since a hundred transfers
// may be under way over HTTP/2. A transfer thus holds less than
// queueBytes + httpChunkSize, and all of them less than queuedBudget plus
// 2 * httpChunkSize each.
constexpr size_t queueBytes = 4 * httpChunkSize;
constexpr size_t queuedBudget = 4 << 20;
std::atomic<size_t> queuedAll{0};  // bytes in every transfer's queue

// Callers ask the transfer thread to start, resume or drop their handles;
// only that thread touches the multi handle and the handles in it.
class transfers {
 public:
  static transfers* get() {
    // Never destroyed: workers may still wait on it while the process ends.
    static transfers* one = [] {
      auto* t = new transfers;
      if (!t->multi_) return static_cast<transfers*>(nullptr);
      std::thread([t] { t->run(); }).detach();
      return t;
    }();
    return one;
  }

  enum class ask { start, resume, drop };

  void request(curlTransfer* x, ask what) {
    {
      std::lock_guard<std::mutex> lock(m_);
      asked_.emplace_back(x, what);
    }
    curl_multi_wakeup(multi_);
  }

  // Forgets what was asked about `x`, which is finished and about to go.
  void forget(curlTransfer* x) {
    std::lock_guard<std::mutex> lock(m_);
    asked_.erase(std::remove_if(asked_.begin(), asked_.end(), [x](auto& a) { return a.first == x; }), asked_.end());
  }

 private:
  transfers() : multi_(curl_multi_init()) {
    if (!multi_) return;
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    // libcurl's own cap of 100 streams a connection would send the build
    // config, beside an update's 100 blob requests, over a second connection
    // and its handshake; the server's limit still applies.
    curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS, 128L);
    // Enough idle HTTP/1.1 connections kept for every worker of an update.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 64L);
  }

  static void finish(curlTransfer* x, CURLcode rc) {
    std::lock_guard<std::mutex> lock(x->m);
    x->finished = true;
    x->rc = rc;
    x->changed.notify_one();
  }

  void run() {
    for (;;) {
      {
        // Held while acting, so that a transfer cannot go between being
        // asked about and being acted on (forget waits for it).
        std::lock_guard<std::mutex> lock(m_);
        for (auto& [x, what] : asked_) {
          if (what == ask::start) {
            CURLMcode rc = curl_multi_add_handle(multi_, x->handle);
            if (rc != CURLM_OK) {
              std::snprintf(x->errorText, sizeof x->errorText, "%s", curl_multi_strerror(rc));
              finish(x, CURLE_FAILED_INIT);
            } else {
              x->running = true;
            }
          } else if (x->running && what == ask::resume) {
            curl_easy_pause(x->handle, CURLPAUSE_CONT);
          } else if (x->running && what == ask::drop) {
            curl_multi_remove_handle(multi_, x->handle);
            x->running = false;
            finish(x, CURLE_ABORTED_BY_CALLBACK);
          }
        }
        asked_.clear();
      }
      int active = 0;
      curl_multi_perform(multi_, &active);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        curlTransfer* x = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &x);
        CURLcode rc = msg->data.result;
        curl_multi_remove_handle(multi_, msg->easy_handle);
        x->running = false;
        finish(x, rc);
      }
      // curl shortens the wait to its own next time-out; a request wakes it.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_;
  std::mutex m_;
  std::vector<std::pair<curlTransfer*, ask>> asked_;
};

}  // namespace

void curlTransfer::headComplete() {
  std::lock_guard<std::mutex> lock(m);
  headReady = true;
  changed.notify_one();
}

size_t curlTransfer::bodyData(const char* data, size_t n) {
  std::lock_guard<std::mutex> lock(m);
  if (refused) return 0;
  if (queued >= httpChunkSize && (queued >= queueBytes || queuedAll.load() >= queuedBudget)) {
    paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (n == 0) return 0;
  queued += n;
  queuedAll += n;
  // Reads come in pieces of a few KiB: joined up to a full read, the caller
  // hashes and writes fewer, larger ones.
  if (!chunks.empty() && chunks.back().size() + n <= httpChunkSize) {
    chunks.back().append(data, n);
    return n;
  }
  chunks.emplace_back();
  chunks.back().reserve(std::max(n, httpChunkSize));
  chunks.back().append(data, n);
  // The caller waits only on an empty queue.
  if (chunks.size() == 1) changed.notify_one();
  return n;
}

bool runCurlTransfer(curlTransfer& x, const std::function<bool()>& onHead,
                     const std::function<void(std::string_view)>& onBody) {
  transfers* t = transfers::get();
  if (!t) {
    std::snprintf(x.errorText, sizeof x.errorText, "cannot start the HTTP client");
    x.rc = CURLE_FAILED_INIT;
    return false;
  }
  curl_easy_setopt(x.handle, CURLOPT_PRIVATE, &x);
  t->request(&x, transfers::ask::start);
  bool headSeen = false, declined = false;
  std::exception_ptr thrown;
  std::deque<std::string> taken;
  for (;;) {
    bool resume = false;
    {
      std::unique_lock<std::mutex> lock(x.m);
      x.changed.wait(lock, [&] { return (x.headReady && !headSeen) || !x.chunks.empty() || x.finished; });
      if (x.headReady && !headSeen) {
        headSeen = true;
      } else if (!x.chunks.empty()) {
        taken.swap(x.chunks);
        queuedAll -= x.queued;
        x.queued = 0;
        resume = std::exchange(x.paused, false);
      } else {
        break;
      }
    }
    if (resume) t->request(&x, transfers::ask::resume);
    try {
      if (taken.empty()) {
        declined = !onHead();
      } else {
        for (const std::string& chunk : taken) {
          std::string_view rest(chunk);
          while (!rest.empty()) {
            auto n = std::min(rest.size(), httpChunkSize);
            onBody(rest.substr(0, n));
            rest.remove_prefix(n);
          }
        }
        taken.clear();
      }
    } catch (...) {
      thrown = std::current_exception();
    }
    if (declined || thrown) {
      {
        std::lock_guard<std::mutex> lock(x.m);
        x.refused = true;
      }
      t->request(&x, transfers::ask::drop);
      std::unique_lock<std::mutex> lock(x.m);
      x.changed.wait(lock, [&] { return x.finished; });
      break;
    }
  }
  {
    // What a stopped transfer left queued no longer counts.
    std::lock_guard<std::mutex> lock(x.m);
    queuedAll -= x.queued;
    x.queued = 0;
    x.chunks.clear();
  }
  t->forget(&x);
  if (thrown) std::rethrow_exception(thrown);
  return declined;
}

}  // namespace yd
