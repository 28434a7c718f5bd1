#include "core/update/blob_fetch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/base/status.h"
#include "core/server/patch_server.h"
#include "core/server/status_text.h"
#include "core/storage/archive_entry.h"
#include "platform/http.h"

namespace yd {

namespace {

constexpr size_t none = std::numeric_limits<size_t>::max();
constexpr size_t readPiece = 1 << 20;

std::string corrupt(const blobJob& j) { return "download of " + j.name + " is corrupt"; }

// "bytes FIRST-LAST/COMPLETE" as a 206 answer states its range.
bool rangeIs(const std::string& v, uint64_t first, uint64_t size) {
  return v == "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
}

struct abandoned {};   // a later blob's download, stopped because an earlier one failed
struct badContent {};  // the bytes are not the blob's

class pool {
 public:
  explicit pool(std::vector<blobJob>& jobs) : jobs_(jobs), errors_(jobs.size()), finished_(jobs.size(), false) {
    for (size_t i = 0; i < jobs.size(); ++i) finished_[i] = complete(jobs[i]);
  }

  void run(tracker& t) {
    std::vector<std::thread> workers;
    struct joiner {
      pool& p;
      std::vector<std::thread>& w;
      ~joiner() {
        {
          std::lock_guard lock(p.m_);
          p.stop_ = true;
        }
        p.cv_.notify_all();
        for (auto& th : w) th.join();
      }
    } join{*this, workers};
    size_t todo = 0;
    for (auto& j : jobs_) todo += complete(j) ? 0 : 1;
    for (size_t i = 0; i < std::min(parallelDownloads, todo); ++i) workers.emplace_back([this] { work(); });

    // The status hooks and the tracker are used from this thread alone.
    size_t said = 0;
    for (bool first = true;; first = false) {
      std::vector<std::string> labels;
      bool over;
      {
        std::unique_lock lock(m_);
        if (!first) cv_.wait_for(lock, std::chrono::milliseconds(100));
        for (; said < started_.size(); ++said) labels.push_back("Downloading " + jobs_[started_[said]].name);
        over = true;
        size_t until = firstFailed_ == none ? jobs_.size() : firstFailed_;
        for (size_t i = 0; i < until && over; ++i) over = finished_[i];
      }
      for (auto& l : labels) {
        t.label = l;
        say(l);
      }
      if (int64_t more = totalDelta_.exchange(0); more && t.total > 0) t.total += more;
      if (int64_t n = bytes_.exchange(0)) t.add(n);
      if (over) break;
    }
    std::lock_guard lock(m_);
    if (firstFailed_ != none) throw failure(errors_[firstFailed_]);
  }

 private:
  static bool complete(const blobJob& j) { return j.size > 0 && j.have == j.size; }

  bool abandonedAt(size_t i) {
    std::lock_guard lock(m_);
    return stop_ || (firstFailed_ != none && firstFailed_ < i);
  }

  void work() {
    for (;;) {
      size_t i;
      {
        std::lock_guard lock(m_);
        while (next_ < jobs_.size() && complete(jobs_[next_])) ++next_;
        if (stop_ || next_ >= jobs_.size() || (firstFailed_ != none && next_ > firstFailed_)) {
          cv_.notify_all();
          return;
        }
        i = next_++;
        started_.push_back(i);
      }
      cv_.notify_all();
      std::string error;
      try {
        error = fetch(i);
      } catch (const abandoned&) {
        error = "";
      } catch (const std::exception& e) {
        error = e.what();
      }
      {
        std::lock_guard lock(m_);
        finished_[i] = true;
        if (!error.empty()) {
          errors_[i] = error;
          if (firstFailed_ == none || i < firstFailed_) firstFailed_ = i;
        }
      }
      cv_.notify_all();
    }
  }

  // Pauses between attempts; an earlier blob's failure ends the pause.
  void pause(size_t i) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, retryPause, [&] { return stop_ || (firstFailed_ != none && firstFailed_ < i); });
  }

  // Up to three attempts; each continues after the bytes proven so far when
  // it can. Returns "" or the failure's text.
  std::string fetch(size_t i) {
    blobJob& j = jobs_[i];
    blteVerifier v = j.have > 0 ? provenInPlace(j) : blteVerifier(j.ekey, j.size, j.sha256);
    if (v.proven() != j.have) v = blteVerifier(j.ekey, j.size, j.sha256);
    uint64_t base = v.proven();  // bytes the tracker's total leaves out
    int64_t counted = 0;         // bytes of this blob counted into the tracker
    std::string validator, lastErr;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) pause(i);
      if (abandonedAt(i)) throw abandoned{};
      uint64_t from = v.proven();
      std::vector<std::string> headers;
      if (from > 0) {
        headers.push_back("Range: bytes=" + std::to_string(from) + "-");
        if (!validator.empty()) headers.push_back("If-Range: " + validator);
      }
      uint64_t pos = from;
      std::string statusError;
      bool bad = false;
      auto onHead = [&](const httpHead& h) {
        if (h.status == 206 && from > 0) {
          if (!rangeIs(h.contentRange, from, j.size) || (h.length && uint64_t(*h.length) != j.size - from)) {
            bad = true;
            return false;
          }
        } else if (h.status == 200) {
          if (from > 0) {
            // No range support, or the blob changed since: start over.
            v = blteVerifier(j.ekey, j.size, j.sha256);
            pos = 0;
            bytes_ -= counted;
            counted = 0;
            totalDelta_ += int64_t(base);
            base = 0;
          }
          if (h.length && uint64_t(*h.length) != j.size) {
            bad = true;
            return false;
          }
        } else {
          statusError = statusText(h.status, h.reason);
          return false;
        }
        if (validator.empty()) validator = h.etag.rfind("W/", 0) == 0 ? h.lastModified : h.etag;
        return true;
      };
      auto onBody = [&](std::string_view chunk) {
        if (abandonedAt(i)) throw abandoned{};
        if (!v.feed(chunk)) throw badContent{};
        j.file->writeAt(j.entryAt + localHeaderSize + pos, chunk);
        pos += chunk.size();
        bytes_ += int64_t(chunk.size());
        counted += int64_t(chunk.size());
      };
      std::string err;
      try {
        err = httpGet(server + j.path, exchangeLimit, headers, onHead, onBody);
      } catch (const badContent&) {
        bad = true;
      }
      if (bad) return corrupt(j);
      if (err.empty() && statusError.empty()) {
        // A body that ended cleanly must be the whole blob.
        if (!v.complete()) return corrupt(j);
        j.file->writeAt(j.entryAt, j.header);
        j.have = j.size;
        return "";
      }
      lastErr = err.empty() ? statusError : err;
      // Proven bytes stay counted and are not fetched again; the rest of the
      // attempt's bytes are taken back.
      v.rewindToProven();
      int64_t keep = int64_t(v.proven() - base);
      bytes_ += keep - counted;
      counted = keep;
    }
    return "cannot download " + j.path + ": " + lastErr + " (is the server up?)";
  }

  std::vector<blobJob>& jobs_;
  std::mutex m_;
  std::condition_variable cv_;
  size_t next_ = 0;
  std::vector<size_t> started_;
  std::vector<std::string> errors_;
  std::vector<bool> finished_;
  size_t firstFailed_ = none;
  bool stop_ = false;
  std::atomic<int64_t> bytes_{0}, totalDelta_{0};
};

}  // namespace

blteVerifier provenInPlace(const blobJob& job) {
  blteVerifier v(job.ekey, job.size, job.sha256);
  uint64_t start = job.entryAt + localHeaderSize;
  for (uint64_t at = 0; at < job.size;) {
    std::string piece = job.file->readAt(start + at, size_t(std::min<uint64_t>(readPiece, job.size - at)));
    if (piece.empty() || !v.feed(piece)) break;
    at += piece.size();
  }
  if (v.complete()) return v;
  v.rewindToProven();
  return v;
}

void fetchBlobs(std::vector<blobJob>& jobs, tracker& t) {
  pool p(jobs);
  p.run(t);
}

}  // namespace yd
