#include "core/update/blob_fetch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/base/status.h"
#include "core/server/byte_budget.h"
#include "core/server/byte_ranges.h"
#include "core/server/patch_server.h"
#include "core/server/retry_after.h"
#include "core/server/status_text.h"
#include "core/server/unreachable.h"
#include "core/storage/archive_entry.h"
#include "platform/http.h"

namespace yd {

size_t parallelDownloads = 12;
size_t http2Downloads = 100;

namespace {

constexpr size_t none = std::numeric_limits<size_t>::max();
constexpr size_t readPiece = 1 << 20;
// A busy server's Retry-After is waited for up to this long at a time.
constexpr auto longestRetryAfter = std::chrono::seconds(120);
// Under a bandwidth limit each connection gets at least this share of it:
// more connections would only split a slow limit finer.
constexpr uint64_t leastShare = 64 * 1024;
// A blob's first request by chunks asks for this much: the start of its
// header, which says how long the rest is.
constexpr uint64_t headerGuess = 16 * 1024;
// Spans asked for in one request: the Range line stays well within the 8 KiB
// that servers take for one header line.
constexpr size_t spansPerRequest = 64;
// Below this share of a blob found in its base, one plain stream is cheaper
// than many ranges.
constexpr uint64_t leastShared = 10;  // percent

std::string corrupt(const blobJob& j) { return "download of " + j.name + " is corrupt"; }

// "bytes FIRST-LAST/COMPLETE" as a 206 answer states its range.
bool rangeIs(const std::string& v, uint64_t first, uint64_t size) {
  return v == "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
}

struct abandoned {};   // a later blob's download, stopped because an earlier one failed
struct badContent {};  // the bytes are not the blob's

// One blob's download across its attempts, also when another connection
// takes it over.
struct blobState {
  explicit blobState(blteVerifier fresh) : v(std::move(fresh)) {}
  blteVerifier v;
  uint64_t base = 0;    // proven bytes the tracker counts as held
  int64_t counted = 0;  // bytes of this blob counted into the tracker as fetched
  std::string validator, lastErr;
  size_t validatorHost = none;  // validators hold for the host that sent them alone
  std::vector<char> failedOn;   // hosts that failed this blob: it goes to another
  std::string failedWith;       // the message when every host failed it
  bool ownTried = false;        // the own server was asked for it
  int attempts = 0;  // failed attempts at the own server that count against the three
  bool announced = false;  // "Downloading NAME" was said
  bool opened = false;     // what the staging file held was read back
  bool pauseNext = false;  // the last attempt failed and counted: pause first
  bool down = true;         // every failed attempt at the own server: no connection, or its own error
  bool unreachable = false; // given up after attempts that all failed so
  bool byChunks = true;     // not yet tried by chunks in this run
  int64_t untotal = 0;      // bytes taken off the tracker's total: not to be fetched
};

// How one range request went.
enum class ranged {
  answered,  // the server sent what it sent: check the chunks
  partly,    // several spans asked, one part answered: ask one span at a time
  ignored,   // a 200 with the whole file: no ranges (for several spans: not several at once)
  failed,    // no answer, a broken one, or a busy or failing server: try again
  refused,   // anything else: fetch the blob whole
};

enum class outcome { done, failed, handedBack };

// The blobs' downloads over a number of connections that adapts to the
// server: a refused or reset connection, or a 503 or 429, lowers it (down to
// one) without costing the blob an attempt while more than one connection
// was in use; a calm stretch raises it again by one.
class pool {
 public:
  pool(std::vector<blobJob>& jobs, const std::vector<std::string>& mirrors, const std::function<bool()>& stop)
      : jobs_(jobs), stopWhen_(stop), errors_(jobs.size()), finished_(jobs.size(), false) {
    hosts_.push_back({server});
    hosts_[0].http2 = serverSpeaksHttp2();
    for (const std::string& m : mirrors) hosts_.push_back({m});
    allowed_ = most_ = ceiling();
    states_.reserve(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
      finished_[i] = complete(jobs[i]);
      // The SHA-256 digests are made when the blob's download begins.
      states_.emplace_back(blteVerifier(jobs[i].ekey, jobs[i].size));
      states_.back().failedOn.assign(hosts_.size(), 0);
    }
  }

  void run(tracker& t) {
    struct joiner {
      pool& p;
      ~joiner() {
        {
          std::lock_guard lock(p.m_);
          p.stop_ = true;
        }
        p.cv_.notify_all();
        for (auto& th : p.threads_) th.join();
      }
    } join{*this};

    // The status hooks and the tracker are used from this thread alone.
    size_t said = 0;
    for (bool first = true;; first = false) {
      std::vector<std::string> labels;
      bool over;
      {
        std::unique_lock lock(m_);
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
        size_t until = firstFailed_ == none ? jobs_.size() : firstFailed_;
        for (size_t i = 0; i < until && over; ++i) over = finished_[i];
      }
      for (auto& l : labels) {
        t.label = l;
        say(l);
      }
      if (int64_t back = unheld_.exchange(0)) t.hold(-back);
      if (int64_t u = untotal_.exchange(0)) t.total -= u;
      if (int64_t n = bytes_.exchange(0)) t.add(n);
      // Before the end is taken as such: a blob cut short by the stop counts as over.
      if (stopWhen_ && stopWhen_()) throw failure("the download was stopped");
      if (over) break;
    }
    std::lock_guard lock(m_);
    if (firstFailed_ != none) {
      // Only a server that could not be reached leaves the client as playable as it was.
      if (states_[firstFailed_].unreachable) throw serverUnreachable(errors_[firstFailed_]);
      throw failure(errors_[firstFailed_]);
    }
  }

 private:
  static bool complete(const blobJob& j) { return j.size > 0 && j.have == j.size; }

  // REQUIRES: m_ held.
  size_t capacity() const {
    size_t n = allowed_;
    if (uint64_t r = downloadBudget.rate()) n = std::min<size_t>(n, size_t(std::max<uint64_t>(1, r / leastShare)));
    return n;
  }
  bool startable(size_t i) const { return firstFailed_ == none || i < firstFailed_; }
  bool workLeft() {
    while (next_ < jobs_.size() && complete(jobs_[next_])) ++next_;
    bool fresh = next_ < jobs_.size() && startable(next_);
    return !stop_ && !(stopWhen_ && stopWhen_()) && (fresh || (!handedBack_.empty() && startable(*handedBack_.begin())));
  }

  // Blobs that no connection holds, counted up to `capacity()`.
  size_t waiting() {
    if (!workLeft()) return 0;
    size_t n = 0, most = capacity();
    for (size_t k : handedBack_) n += startable(k) ? 1 : 0;
    for (size_t k = next_; k < jobs_.size() && n < most && startable(k); ++k) n += complete(jobs_[k]) ? 0 : 1;
    return n;
  }

  bool abandonedAt(size_t i) {
    if (stopWhen_ && stopWhen_()) return true;
    std::lock_guard lock(m_);
    return stop_ || (firstFailed_ != none && firstFailed_ < i);
  }

  void work() {
    for (;;) {
      size_t i;
      {
        std::lock_guard lock(m_);
        // A connection beyond what the server now takes ends here.
        if (live_ > capacity() || !workLeft()) {
          --live_;
          cv_.notify_all();
          return;
        }
        // Blobs handed back come first: they are the earliest unfinished.
        if (!handedBack_.empty() && (next_ >= jobs_.size() || *handedBack_.begin() < next_)) {
          i = *handedBack_.begin();
          handedBack_.erase(handedBack_.begin());
        } else {
          i = next_++;
        }
        if (!states_[i].announced) {
          states_[i].announced = true;
          started_.push_back(i);
        }
      }
      cv_.notify_all();
      std::string error;
      outcome o = outcome::done;
      try {
        o = fetch(i, error);
      } catch (const abandoned&) {
        error = "";
      } catch (const std::exception& e) {
        error = e.what();
        o = outcome::failed;
      }
      // A blob that is over holds no digest state: thousands of them may be.
      if (o != outcome::handedBack) states_[i].v = blteVerifier(jobs_[i].ekey, jobs_[i].size);
      {
        std::lock_guard lock(m_);
        if (o == outcome::handedBack) {
          handedBack_.insert(i);
        } else {
          finished_[i] = true;
          if (o == outcome::failed) {
            errors_[i] = error;
            if (firstFailed_ == none || i < firstFailed_) firstFailed_ = i;
          }
        }
      }
      cv_.notify_all();
    }
  }

  // Waits out the pause after a failed attempt and any Retry-After; an
  // earlier blob's failure ends the wait.
  void waitBefore(size_t i, bool paused) {
    std::unique_lock lock(m_);
    auto give = [&] { return stop_ || (firstFailed_ != none && firstFailed_ < i); };
    if (paused) cv_.wait_for(lock, retryPause, give);
    cv_.wait_until(lock, quietUntil_, give);
  }

  // The server is busy: a connection fewer than those that are still in use,
  // and a pause when it asks for one. Returns whether more than one
  // connection was in use, so that the blob may simply go on.
  bool busyServer(const std::string& retryAfter) {
    std::lock_guard lock(m_);
    bool many = allowed_ > 1;
    allowed_ = std::max<size_t>(1, std::min(allowed_ - 1, inFlight_));
    calm_ = 0;
    busySeen_ = true;
    auto wait = retryAfterDelay(retryAfter, std::chrono::system_clock::now(), longestRetryAfter);
    if (wait.count() > 0) quietUntil_ = std::max(quietUntil_, std::chrono::steady_clock::now() + wait);
    return many;
  }

  // The host for blob i's next request: its share of the spread (the own
  // server and the mirrors in turn, counted from `turn`), else the next one
  // that has not failed it and is not left out; `avoid`, the host that just
  // failed it, only when no other is left. `none` when every host failed it.
  size_t pickHost(size_t i, size_t avoid, size_t turn) {
    std::lock_guard lock(m_);
    const blobState& s = states_[i];
    size_t n = hosts_.size();
    // A host with room below its own ceiling first.
    for (bool full : {false, true})
      for (size_t k = 0; k < n; ++k) {
        size_t h = (turn + k) % n;
        if (h != avoid && !s.failedOn[h] && !hosts_[h].out && (full || hosts_[h].inFlight < hostCeiling(h))) return h;
      }
    return avoid != none && !s.failedOn[avoid] && !hosts_[avoid].out ? avoid : none;
  }

  // REQUIRES: m_ held. What one host takes at once, and all of them together.
  size_t hostCeiling(size_t h) const { return hosts_[h].http2 ? http2Downloads : parallelDownloads; }
  size_t ceiling() const {
    size_t n = 0;
    for (size_t h = 0; h < hosts_.size(); ++h) n += hosts_[h].out ? 0 : hostCeiling(h);
    return std::max<size_t>(1, n);
  }

  // Host h failed blob i for good: the blob goes elsewhere. A host that
  // fails blob after blob is left out for the rest of the update, unless it
  // is the last one left.
  void hostFailed(size_t i, size_t h) {
    std::lock_guard lock(m_);
    states_[i].failedOn[h] = 1;
    if (++hosts_[h].failures < 3) return;
    size_t in = 0;
    for (const host& o : hosts_) in += o.out ? 0 : 1;
    if (in > 1) {
      hosts_[h].out = true;
      most_ = ceiling();
      allowed_ = std::min(allowed_, most_);
    }
  }
  void mirrorFailed(size_t i, size_t h) {
    blobState& s = states_[i];
    if (s.failedWith.empty()) s.failedWith = "cannot download " + jobs_[i].path + " (is the server up?)";
    hostFailed(i, h);
  }
  void hostServed(size_t h) {
    std::lock_guard lock(m_);
    hosts_[h].failures = 0;
  }

  // Host h answered over HTTP/2: requests in flight to it no longer each
  // hold a connection, so the pool goes straight to what one connection
  // carries.
  void sawHttp2(size_t h) {
    {
      std::lock_guard lock(m_);
      if (hosts_[h].http2) return;
      hosts_[h].http2 = true;
      most_ = ceiling();
      if (!busySeen_) allowed_ = most_;
    }
    cv_.notify_all();  // the requests it now allows start at once
  }

  // One request of `bytes` to host `at`, counted in flight while it is under
  // way; an exception from a handler passes on once it is counted out.
  std::string exchange(size_t at, const std::string& path, uint64_t bytes, const std::vector<std::string>& headers,
                       const std::function<bool(const httpHead&)>& onHead,
                       const std::function<void(std::string_view)>& onBody) {
    std::chrono::milliseconds limit;
    {
      std::lock_guard lock(m_);
      ++inFlight_;
      ++hosts_[at].inFlight;
      limit = downloadBudget.exchangeTime(exchangeLimit, bytes, capacity());
    }
    struct countedOut {
      pool& p;
      size_t at;
      ~countedOut() {
        std::lock_guard lock(p.m_);
        --p.inFlight_;
        --p.hosts_[at].inFlight;
      }
    } out{*this, at};
    return httpGet(hosts_[at].url + path, limit, headers, onHead, onBody);
  }

  void blobDone() {
    std::lock_guard lock(m_);
    // After a calm stretch one more connection is tried again.
    if (++calm_ >= 2 * allowed_ && allowed_ < most_) {
      ++allowed_;
      calm_ = 0;
    }
  }

  // Attempts until the blob is whole, failed for good, or handed back to
  // another connection. The own server gets up to three attempts that
  // count; a mirror that fails the blob once is not asked for it again.
  // Each attempt continues after the bytes proven so far when it can, on
  // whichever host it goes to.
  outcome fetch(size_t i, std::string& error) {
    blobJob& j = jobs_[i];
    blobState& s = states_[i];
    if (!s.opened) {
      s.v = blteVerifier(j.ekey, j.size, j.sha256);
      if (j.have > 0) {
        s.v = provenInPlace(j);
        if (s.v.proven() != j.have) s.v = blteVerifier(j.ekey, j.size, j.sha256);
        s.base = s.v.proven();
      }
    }
    s.opened = true;
    if (j.base && s.byChunks) {
      s.byChunks = false;
      if (byChunks(i)) {
        blobDone();
        return outcome::done;
      }
    }
    size_t last = none;
    for (;;) {
      size_t at = pickHost(i, last, i);
      if (at == none) break;
      const bool own = at == 0;
      if (own) {
        // The pause is owed to the own server's last failed attempt (also
        // when this connection took the blob over), not to a mirror's.
        waitBefore(i, s.pauseNext && (last == 0 || last == none));
        s.ownTried = true;
      }
      s.pauseNext = false;
      last = at;
      if (abandonedAt(i)) throw abandoned{};
      if (s.validatorHost != at) {
        s.validator.clear();
        s.validatorHost = at;
      }
      uint64_t from = s.v.proven();
      std::vector<std::string> headers;
      if (from > 0) {
        headers.push_back("Range: bytes=" + std::to_string(from) + "-");
        if (!s.validator.empty()) headers.push_back("If-Range: " + s.validator);
      }
      uint64_t pos = from;
      std::string statusError, retryAfter;
      int status = 0;
      bool bad = false, answered = false, busy = false;
      auto onHead = [&](const httpHead& h) {
        answered = true;
        if (h.http2) sawHttp2(at);
        if (h.status == 206 && from > 0) {
          if (!rangeIs(h.contentRange, from, j.size) || (h.length && uint64_t(*h.length) != j.size - from)) {
            bad = true;
            return false;
          }
        } else if (h.status == 200) {
          if (from > 0) {
            // No range support, or the blob changed since: start over.
            s.v = blteVerifier(j.ekey, j.size, j.sha256);
            pos = 0;
            bytes_ -= s.counted;
            s.counted = 0;
            unheld_ += int64_t(s.base);
            s.base = 0;
          }
          if (h.length && uint64_t(*h.length) != j.size) {
            bad = true;
            return false;
          }
        } else {
          statusError = statusText(h.status, h.reason);
          status = h.status;
          busy = h.status == 503 || h.status == 429;
          retryAfter = h.retryAfter;
          return false;
        }
        if (s.validator.empty()) s.validator = h.etag.rfind("W/", 0) == 0 ? h.lastModified : h.etag;
        return true;
      };
      auto onBody = [&](std::string_view chunk) {
        if (abandonedAt(i)) throw abandoned{};
        if (!s.v.feed(chunk)) throw badContent{};
        downloadBudget.take(chunk.size());
        j.file->writeAt(j.entryAt + localHeaderSize + pos, chunk);
        pos += chunk.size();
        bytes_ += int64_t(chunk.size());
        s.counted += int64_t(chunk.size());
      };
      std::string err;
      try {
        err = exchange(at, j.path, j.size - from, headers, onHead, onBody);
      } catch (const badContent&) {
        bad = true;
      }
      // A body that ended cleanly must be the whole blob.
      if (!bad && err.empty() && statusError.empty() && !s.v.complete()) bad = true;
      if (!bad && err.empty() && statusError.empty()) {
        j.file->writeAt(j.entryAt, j.header);
        j.have = j.size;
        hostServed(at);
        blobDone();
        return outcome::done;
      }
      // Proven bytes stay counted and are not fetched again, from any host;
      // the rest of the attempt's bytes are taken back.
      s.v.rewindToProven();
      int64_t keep = int64_t(s.v.proven() - s.base);
      bytes_ += keep - s.counted;
      s.counted = keep;
      if (bad) {
        // Bytes that are not the blob's: this host is not asked for it again.
        if (own || s.failedWith.empty()) s.failedWith = corrupt(j);
        if (own) s.attempts = 3;
        hostFailed(i, at);
        continue;
      }
      std::string why = err.empty() ? statusError : err;
      if (!own) {
        // A mirror's error, stall or 404 (not yet in step): another host.
        if (s.failedWith.empty()) s.failedWith = "cannot download " + j.path + ": " + why + " (is the server up?)";
        hostFailed(i, at);
        continue;
      }
      s.lastErr = why;
      s.down = s.down && (!err.empty() || status >= 500);
      // A busy answer or a broken connection: fewer connections. One that
      // never got an answer (refused, reset) or was told to wait costs the
      // blob no attempt while others were in use.
      bool counts = true;
      if (busy || !err.empty()) counts = !(busyServer(retryAfter) && (busy || !answered));
      if (counts) {
        ++s.attempts;
        s.pauseNext = true;
      }
      if (s.attempts >= 3) {
        s.failedWith = "cannot download " + j.path + ": " + s.lastErr + " (is the server up?)";
        s.unreachable = s.down;
        hostFailed(i, 0);
        continue;
      }
      // A connection too many hands its blob to one that stays.
      std::lock_guard lock(m_);
      if (live_ > capacity()) return outcome::handedBack;
    }
    // Every host failed it: the own server's failure is the one told, and
    // only its being out of reach leaves the client as playable as it was.
    error = s.failedWith.empty() ? corrupt(j) : s.failedWith;
    s.unreachable = s.unreachable && s.ownTried;
    return outcome::failed;
  }

  // One request for `spans` of blob i to host `at`; what arrives goes to
  // `out` with its place in the blob, and counts as fetched.
  ranged getSpans(size_t i, size_t at, const std::vector<byteSpan>& spans, const byterangesReader::sink& out,
                  int64_t& got) {
    blobJob& j = jobs_[i];
    blobState& s = states_[i];
    std::optional<byterangesReader> parts;
    std::optional<byteSpan> single;
    ranged result = ranged::answered;
    std::string retryAfter;
    bool busy = false;
    uint64_t asked = 0;
    for (const byteSpan& sp : spans) asked += sp.to - sp.from;
    auto onHead = [&](const httpHead& h) {
      if (h.http2) sawHttp2(at);
      if (h.status == 206) {
        std::string boundary = byterangesBoundary(h.contentType);
        if (!boundary.empty()) {
          parts.emplace(boundary, j.size, out);
          return true;
        }
        single = contentRangeSpan(h.contentRange, j.size);
        if (!single) {
          result = ranged::refused;
          return false;
        }
        if (spans.size() > 1) result = ranged::partly;
        return true;
      }
      if (h.status == 200) result = ranged::ignored;
      else if (h.status == 503 || h.status == 429) busy = true, retryAfter = h.retryAfter, result = ranged::failed;
      else result = h.status >= 500 ? ranged::failed : ranged::refused;
      return false;
    };
    auto onBody = [&](std::string_view piece) {
      if (abandonedAt(i)) throw abandoned{};
      downloadBudget.take(piece.size());
      bytes_ += int64_t(piece.size());
      s.counted += int64_t(piece.size());
      got += int64_t(piece.size());
      if (parts) {
        if (!parts->feed(piece)) throw badContent{};
      } else {
        if (piece.size() > single->to - single->from) throw badContent{};
        out(single->from, piece);
        single->from += piece.size();
      }
    };
    std::string err;
    try {
      err = exchange(at, j.path, asked, {rangeHeader(spans)}, onHead, onBody);
    } catch (const badContent&) {
      result = ranged::refused;
    }
    if (result == ranged::refused) return result;
    if (!err.empty()) result = ranged::failed;
    if (at == 0 && (busy || !err.empty())) busyServer(retryAfter);
    return result;
  }

  // Assembles blob i in place from what the staging file already holds, the
  // chunks its base shares with it, and range requests for the rest; then
  // checks it whole. False, with every figure as before, when it must be
  // fetched whole instead.
  bool byChunks(size_t i) {
    blobJob& j = jobs_[i];
    blobState& s = states_[i];
    {
      std::lock_guard lock(m_);
      if (noRanges_) return false;
    }
    const uint64_t blobAt = j.entryAt + localHeaderSize;
    auto staged = [&](uint64_t at, std::string_view bytes) { j.file->writeAt(blobAt + at, bytes); };
    auto giveUp = [&] {
      untotal_ -= s.untotal;
      s.untotal = 0;
      bytes_ -= s.counted;
      s.counted = 0;
      unheld_ += int64_t(s.base);
      s.base = 0;
      s.v = blteVerifier(j.ekey, j.size, j.sha256);
      return false;
    };
    // Up to three tries of one request, pausing between them, as a whole
    // blob's attempts do.
    int failures = 0;
    auto again = [&](ranged r) {
      if (r != ranged::failed) return false;
      if (++failures >= 3) return false;
      waitBefore(i, true);
      if (abandonedAt(i)) throw abandoned{};
      return true;
    };
    auto uncount = [&](int64_t n) {
      bytes_ -= n;
      s.counted -= n;
    };

    // The requests go to the hosts in turn.
    size_t turn = 0;

    // The table: from an interrupted run's staging file, else fetched.
    const bool resumed = j.file->openedSize() > blobAt;
    std::optional<blteTable> table;
    uint64_t fetchedHead = 0;  // leading bytes fetched for the header
    std::string head;
    if (resumed) {
      if (auto hs = blteHeaderSize(j.file->readAt(blobAt, 12)); hs && *hs <= j.size)
        table = readBlteTable(j.file->readAt(blobAt, *hs), j.ekey, j.size);
      if (table && table->headerSize > s.base) {
        s.untotal += int64_t(table->headerSize - s.base);
        untotal_ += int64_t(table->headerSize - s.base);
      }
    }
    if (!table) {
      auto fetchHead = [&](uint64_t from, uint64_t to) {
        for (;;) {
          size_t at = pickHost(i, none, i + turn++);
          if (at == none) return false;
          int64_t got = 0;
          head.resize(size_t(from));
          ranged r = getSpans(i, at, {{from, to}}, [&](uint64_t pos, std::string_view bytes) {
            if (pos != head.size()) throw badContent{};
            head.append(bytes);
            staged(pos, bytes);
          }, got);
          if (r == ranged::answered && head.size() == to) return true;
          uncount(got);
          if (at != 0) {
            mirrorFailed(i, at);
            continue;
          }
          if (r == ranged::ignored) {
            std::lock_guard lock(m_);
            noRanges_ = true;
          }
          if (!again(r)) return false;
        }
      };
      if (!fetchHead(0, std::min(j.size, headerGuess))) return giveUp();
      auto hs = blteHeaderSize(head);
      if (!hs || *hs > j.size) return giveUp();
      if (*hs > head.size() && !fetchHead(head.size(), *hs)) return giveUp();
      table = readBlteTable(std::string_view(head).substr(0, *hs), j.ekey, j.size);
      if (!table) return giveUp();
      fetchedHead = head.size();
    }

    // What each chunk is: already in place, in the base, or to be fetched.
    std::vector<bool> want(table->chunks.size(), false);
    uint64_t local = 0;  // bytes in place or copied from the base
    try {
      inputFile base(j.base->archive);
      std::optional<blteTable> baseTable = storedTable(base, j.base->at, j.base->size, j.base->ekey);
      if (!baseTable) return giveUp();
      std::vector<std::optional<uint64_t>> inBase = chunksInBase(*table, *baseTable);
      uint64_t headEnd = fetchedHead;  // chunks wholly within the fetched head
      for (size_t k = 0; k < table->chunks.size(); ++k) {
        if (abandonedAt(i)) throw abandoned{};
        const blteTableChunk& c = table->chunks[k];
        uint64_t end = c.at + c.size;
        if (end <= s.base) continue;  // proven and held already
        bool fetchedNow = end <= fetchedHead;
        if ((resumed || fetchedNow) && isChunk(c, j.file->readAt(blobAt + c.at, c.size))) {
          if (!fetchedNow) local += c.size;
          continue;
        }
        if (c.at < fetchedHead) headEnd = std::min(headEnd, c.at);
        if (inBase[k]) {
          std::string bytes = base.readAt(j.base->at + *inBase[k], c.size);
          if (isChunk(c, bytes)) {
            staged(c.at, bytes);
            local += c.size;
            continue;
          }
        }
        want[k] = true;
      }
      // Fetched bytes of the head that belong to chunks it did not hold whole
      // are fetched again with their chunks.
      uint64_t kept = std::max<uint64_t>(headEnd, table->headerSize);
      if (fetchedHead > kept) uncount(int64_t(fetchedHead - kept));
    } catch (const failure&) {
      return giveUp();  // the base cannot be read: the blob is fetched whole
    }
    if (local * 100 < j.size * leastShared && !resumed) return giveUp();
    s.untotal += int64_t(local);
    untotal_ += int64_t(local);

    // The rest by range requests, several spans at a time where the server
    // answers so.
    for (;;) {
      std::vector<byteSpan> spans = spansOf(*table, want);
      if (spans.empty()) break;
      bool one;
      {
        std::lock_guard lock(m_);
        one = singleRanges_;
      }
      if (spans.size() > (one ? 1 : spansPerRequest)) spans.resize(one ? 1 : spansPerRequest);
      size_t at = pickHost(i, none, i + turn++);
      if (at == none) return giveUp();
      int64_t got = 0;
      ranged r = getSpans(i, at, spans, [&](uint64_t pos, std::string_view bytes) { staged(pos, bytes); }, got);
      // Only the chunks that check out count as fetched.
      int64_t proven = 0;
      for (size_t k = 0; k < table->chunks.size(); ++k) {
        const blteTableChunk& c = table->chunks[k];
        bool asked = false;
        for (const byteSpan& sp : spans) asked = asked || (c.at >= sp.from && c.at < sp.to);
        if (!want[k] || !asked) continue;
        if (isChunk(c, j.file->readAt(blobAt + c.at, c.size))) {
          want[k] = false;
          proven += c.size;
        }
      }
      uncount(got - proven);
      // A mirror that fails a request, answers no ranges or sends wrong
      // chunks is not asked for this blob again; the chunks it proved stay.
      if (at != 0 && (r == ranged::failed || r == ranged::refused || r == ranged::ignored ||
                      (r == ranged::answered && proven == 0))) {
        mirrorFailed(i, at);
        continue;
      }
      if (r == ranged::ignored || r == ranged::partly) {
        std::lock_guard lock(m_);
        if (spans.size() == 1 && r == ranged::ignored) noRanges_ = true;
        singleRanges_ = true;
      }
      if (r == ranged::refused || (r == ranged::ignored && spans.size() == 1)) return giveUp();
      if (r == ranged::failed) {
        if (!again(r)) return giveUp();
        continue;
      }
      // A whole answer that left a chunk it was asked for wrong.
      if (r == ranged::answered && proven == 0) return giveUp();
    }

    // Nothing counts until the whole blob checks out as one.
    blteVerifier v = provenInPlace(j);
    if (!v.complete()) return giveUp();
    s.v = std::move(v);
    j.file->writeAt(j.entryAt, j.header);
    j.have = j.size;
    return true;
  }

  std::vector<blobJob>& jobs_;
  const std::function<bool()>& stopWhen_;
  std::vector<blobState> states_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::thread> threads_;
  size_t next_ = 0;
  std::set<size_t> handedBack_;
  std::vector<size_t> started_;
  std::vector<std::string> errors_;
  std::vector<bool> finished_;
  size_t firstFailed_ = none;
  bool stop_ = false;
  size_t most_ = parallelDownloads;     // the ceiling: each host's (higher over HTTP/2) together
  size_t allowed_ = parallelDownloads;  // requests in flight the hosts take, as far as we know
  bool busySeen_ = false;               // the server was busy once: no jump back to the ceiling
  size_t live_ = 0;                     // connections (worker threads) running
  size_t inFlight_ = 0;                 // exchanges under way
  size_t calm_ = 0;                     // blobs finished since the server was last busy
  std::chrono::steady_clock::time_point quietUntil_{};
  struct host {
    std::string url;    // base URL: the own server first, then the mirrors
    int failures = 0;   // blobs it failed since it last served one
    bool out = false;   // left out for the rest of the update
    bool http2 = false;  // it answered over HTTP/2
    size_t inFlight = 0;  // requests to it under way
  };
  std::vector<host> hosts_;
  bool noRanges_ = false;      // the server sent a whole file for one range
  bool singleRanges_ = false;  // the server answers one range a request
  std::atomic<int64_t> bytes_{0}, unheld_{0}, untotal_{0};
};

}  // namespace

blteVerifier provenInPlace(const blobJob& job) {
  blteVerifier v(job.ekey, job.size, job.sha256);
  uint64_t start = job.entryAt + localHeaderSize;
  try {
    for (uint64_t at = 0; at < job.size;) {
      std::string piece = job.file->readAt(start + at, size_t(std::min<uint64_t>(readPiece, job.size - at)));
      if (piece.empty() || !v.feed(piece)) break;
      at += piece.size();
    }
  } catch (const failure&) {
    // What cannot be read back proves nothing: the blob is fetched whole.
    return blteVerifier(job.ekey, job.size, job.sha256);
  }
  if (v.complete()) return v;
  v.rewindToProven();
  return v;
}

void fetchBlobs(std::vector<blobJob>& jobs, tracker& t, const std::vector<std::string>& mirrors,
                const std::function<bool()>& stop) {
  pool p(jobs, mirrors, stop);
  p.run(t);
}

}  // namespace yd
