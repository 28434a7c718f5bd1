// The attempts at one blob: which host each goes to, how many a failure
// costs, the pauses between them, and when a blob goes by chunks or whole.
#include <algorithm>
#include <chrono>

#include "core/base/failure.h"
#include "core/server/launcher_log.h"
#include "core/fetch/fetch_pool.h"
#include "core/server/patch_server.h"
#include "core/server/retry_after.h"
#include "platform/files.h"

namespace yd {

namespace {

// A busy server's Retry-After is waited for up to this long at a time.
constexpr auto longestRetryAfter = std::chrono::seconds(120);
// Failed requests by chunks after which the blob is fetched whole.
constexpr int deltaTries = 3;

// What a failed request's log line says of it.
std::string whyFailed(const requestFacts& f, bool transport, const std::string& error) {
  if (!error.empty()) return error;
  if (f.status) return "status " + std::to_string(f.status);
  return transport ? "no answer or a broken one" : "an answer that does not fit";
}

std::string corrupt(const blobJob& j) { return "download of " + j.name + " is corrupt"; }
std::string cannot(const blobJob& j, const std::string& why) {
  return "cannot download " + j.path + (why.empty() ? "" : ": " + why) + " (is the server up?)";
}

}  // namespace

void fetchPool::open(size_t i) {
  blobJob& j = jobs_[i];
  blobState& s = states_[i];
  if (s.opened) return;
  s.opened = true;
  s.whole.v = blteVerifier(j.ekey, j.size, j.sha256);
  if (j.have > 0) {
    s.whole.v = provenInPlace(j);
    if (s.whole.v.proven() != j.have) s.whole.v = blteVerifier(j.ekey, j.size, j.sha256);
    progress_.heldAtStart(i, s.whole.v.proven());
  }
}

void fetchPool::waitBefore(size_t i, bool pause) {
  auto until = std::max(pause ? std::chrono::steady_clock::now() + retryPause : steadyTime{}, states_[i].notBefore);
  if (stop_.waitUntil(until, i)) throw fetchAbandoned{};
}

size_t fetchPool::pickHost(size_t i, size_t avoid, size_t turn) {
  guardLock lock(m_);
  return hosts_.pick(states_[i].failedOn, avoid, turn);
}

slowWatch fetchPool::watchOver(size_t i, size_t h) {
  guardLock lock(m_);
  return slowWatch(rates_, h, h != 0 && hosts_.anotherBut(states_[i].failedOn, h));
}

size_t fetchPool::requestBegins(size_t h) {
  guardLock lock(m_);
  ++inFlight_;
  hosts_.started(h);
  return capacity();
}

void fetchPool::requestEnds(size_t h) {
  guardLock lock(m_);
  --inFlight_;
  hosts_.ended(h);
}

void fetchPool::learned(size_t h, const requestFacts& f) {
  if (!f.http2) return;
  bool news;
  {
    guardLock lock(m_);
    news = hosts_.sawHttp2(h);
  }
  // Requests in flight to it no longer each hold a connection: those it now
  // allows start at once.
  if (news) cv_.notify_all();
}

bool fetchPool::busyServer(size_t i, const requestFacts& f) {
  auto now = std::chrono::steady_clock::now();
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
      retryAfterDelay(f.retryAfter, std::chrono::system_clock::now(), longestRetryAfter));
  bool many;
  size_t left;
  {
    guardLock lock(m_);
    // Only the refused request waits: the connections that work go on.
    if (wait.count() > 0) states_[i].notBefore = std::max(states_[i].notBefore, now + wait);
    many = ceiling_.busy(hosts_.ceiling(), inFlight_, wait, now);
    left = ceiling_.lowered();
  }
  logLine("busy server: fewer connections, now " + std::to_string(left) +
          (wait.count() > 0 ? ", waiting " + std::to_string(wait.count()) + " ms as asked" : ""));
  return many;
}

void fetchPool::hostFailed(size_t i, size_t h) {
  std::string leftOut;
  {
    guardLock lock(m_);
    states_[i].failedOn[h] = 1;
    if (hosts_.failed(h)) leftOut = hosts_.url(h);
  }
  if (!leftOut.empty())
    logLine("host left out for the rest of the update after failing blob after blob: " + loggedURL(leftOut));
}

void fetchPool::mirrorFailed(size_t i, size_t h) {
  blobState& s = states_[i];
  if (s.failedWith.empty()) s.failedWith = cannot(jobs_[i], "");
  hostFailed(i, h);
}

void fetchPool::blobDone(size_t h) {
  guardLock lock(m_);
  hosts_.served(h);
  ceiling_.blobDone(hosts_.ceiling(), std::chrono::steady_clock::now());
}

bool fetchPool::oneTooMany() {
  guardLock lock(m_);
  return live_ > capacity();
}

// Attempts until the blob is whole, failed for good, or handed back to
// another connection. The own server gets up to three attempts that count;
// a mirror that fails the blob once is not asked for it again. Each attempt
// continues after the bytes proven so far when it can, on whichever host it
// goes to.
fetchPool::outcome fetchPool::fetch(size_t i, std::string& error) {
  blobJob& j = jobs_[i];
  blobState& s = states_[i];
  open(i);
  if (j.base && !s.deltaOver) {
    switch (byChunks(i)) {
      case deltaEnd::done:
        return outcome::done;
      case deltaEnd::handedBack:
        return outcome::handedBack;
      case deltaEnd::whole:
        s.deltaOver = true;
        break;
    }
  }
  size_t last = noHost;
  for (;;) {
    size_t at = pickHost(i, last, i);
    if (at == noHost) break;
    const bool own = at == 0;
    if (own) {
      // The pause is owed to the own server's last failed attempt (also
      // when this connection took the blob over), not to a mirror's.
      waitBefore(i, s.pauseNext && (last == 0 || last == noHost));
      s.ownTried = true;
    }
    s.pauseNext = false;
    last = at;
    if (stop_.abandoned(i)) throw fetchAbandoned{};
    std::string url;
    {
      guardLock lock(m_);
      url = hosts_.url(at);
    }
    size_t sharing = requestBegins(at);
    const slowWatch watch = watchOver(i, at);
    const uint64_t from = s.whole.v.proven();
    const auto began = std::chrono::steady_clock::now();
    wholeResult r;
    try {
      r = fetchWhole(j, i, s.whole, at, url, sharing, progress_, stop_, watch);
    } catch (...) {
      requestEnds(at);
      throw;
    }
    requestEnds(at);
    learned(at, r.facts);
    if (r.end == wholeResult::done) {
      rates_.served(at, j.size - from, std::chrono::steady_clock::now() - began);
      blobDone(at);
      return outcome::done;
    }
    logLine("request failed: " + loggedURL(url) + j.path + ": " +
            (r.end == wholeResult::bad ? "bytes that do not check out"
                                       : whyFailed(r.facts, r.transport, r.error)) +
            (own ? " (attempt " + std::to_string(s.attempts + 1) + " of 3)" : " (mirror: another host takes it)"));
    if (r.end == wholeResult::bad) {
      // Bytes that are not the blob's: this host is not asked for it again.
      if (own || s.failedWith.empty()) s.failedWith = corrupt(j);
      if (own) s.attempts = 3;
      hostFailed(i, at);
      continue;
    }
    if (!own) {
      // A mirror's error, stall or 404 (not yet in step): another host.
      if (s.failedWith.empty()) s.failedWith = cannot(j, r.error);
      hostFailed(i, at);
      continue;
    }
    s.lastErr = r.error;
    s.down = s.down && (r.transport || r.facts.status >= 500);
    // A busy answer or a broken connection: fewer connections. One that
    // never got an answer (refused, reset) or was told to wait costs the
    // blob no attempt while others were in use.
    bool counts = true;
    if (r.facts.busy() || r.transport) counts = !(busyServer(i, r.facts) && (r.facts.busy() || !r.facts.answered));
    if (counts) {
      ++s.attempts;
      s.pauseNext = true;
    }
    if (!counts) logLine("retrying " + j.path + " at a connection that stays; the attempt does not count");
    if (s.attempts >= 3) {
      logLine("the patch server failed " + j.path + " three times");
      s.failedWith = cannot(j, s.lastErr);
      s.unreachable = s.down;
      hostFailed(i, 0);
      continue;
    }
    // A connection too many hands its blob to one that stays.
    if (oneTooMany()) return outcome::handedBack;
  }
  // Every host failed it: the own server's failure is the one told, and
  // only its being out of reach leaves the client as playable as it was.
  error = s.failedWith.empty() ? corrupt(j) : s.failedWith;
  s.unreachable = s.unreachable && s.ownTried;
  return outcome::failed;
}

// Assembles blob i in place from what the staging file already holds, the
// chunks its base shares with it, and range requests for the rest; then
// checks it whole. `whole`, with every figure as before, when it must be
// fetched whole instead; the plan survives a hand-back (a pause, a busy
// server), so that the blob goes on where it stopped.
fetchPool::deltaEnd fetchPool::byChunks(size_t i) {
  blobJob& j = jobs_[i];
  blobState& s = states_[i];
  {
    guardLock lock(m_);
    if (hosts_.ranges(0) == rangeSupport::none) return deltaEnd::whole;
  }
  if (!s.delta) s.delta.emplace(j, i, progress_);
  deltaPlan& plan = *s.delta;
  auto giveUp = [&] {
    logLine("chunks of " + j.name + " given up: fetching it whole");
    progress_.startOver(i);
    s.whole.v = blteVerifier(j.ekey, j.size, j.sha256);
    s.delta.reset();
    return deltaEnd::whole;
  };

  // One request for `spans` at host `at`, counted in flight; `out` gets its bytes.
  auto ask = [&](size_t at, const std::vector<byteSpan>& spans, const byterangesReader::sink& out) {
    std::string url;
    {
      guardLock lock(m_);
      url = hosts_.url(at);
    }
    size_t sharing = requestBegins(at);
    const slowWatch watch = watchOver(i, at);
    spanResult r;
    try {
      r = requestSpans(j, i, url, spans, sharing, out, progress_, stop_, watch);
    } catch (...) {
      requestEnds(at);
      throw;
    }
    requestEnds(at);
    learned(at, r.facts);
    if (r.answer == spanAnswer::failed)
      logLine("range request failed: " + loggedURL(url) + j.path + ": " + whyFailed(r.facts, r.transport, "") +
              (at == 0 ? " (failed range requests: " + std::to_string(s.deltaFailures + 1) + " of " +
                             std::to_string(deltaTries) + " before the whole blob)"
                       : " (mirror: another host takes it)"));
    return r;
  };
  // A failed request at the own server: up to three in all, pausing between
  // them as a whole blob's attempts do; a busy server's answer costs none
  // while other connections were in use, and the blob waits for a
  // connection that stays.
  enum class then { retry, whole, handBack };
  auto failedAtOwn = [&](const spanResult& r) {
    bool counts = true;
    if (r.facts.busy() || r.transport) counts = !(busyServer(i, r.facts) && (r.facts.busy() || !r.facts.answered));
    if (counts && ++s.deltaFailures >= deltaTries) return then::whole;
    if (oneTooMany()) return then::handBack;
    waitBefore(i, counts);
    return then::retry;
  };

  while (std::optional<byteSpan> asked = plan.headWanted()) {
    size_t at = pickHost(i, noHost, i + s.turn++);
    if (at == noHost) return giveUp();
    plan.headBegin(*asked);
    bool inOrder = true;
    spanResult r = ask(at, {*asked}, [&](uint64_t pos, std::string_view bytes) {
      inOrder = inOrder && plan.headArrived(pos, bytes);
    });
    if (r.answer == spanAnswer::answered && inOrder) {
      if (!plan.headDone(*asked, true)) return giveUp();
      continue;
    }
    progress_.arrived(i, -r.got);
    if (at != 0) {
      mirrorFailed(i, at);
      continue;
    }
    if (r.answer == spanAnswer::ignored) {
      guardLock lock(m_);
      hosts_.rangesAre(0, rangeSupport::none);
    }
    if (r.answer != spanAnswer::failed) return giveUp();
    switch (failedAtOwn(r)) {
      case then::retry: continue;
      case then::whole: return giveUp();
      case then::handBack: return deltaEnd::handedBack;
    }
  }
  if (!plan.chosen() && !plan.chooseChunks(stop_)) return giveUp();

  // The rest by range requests, several spans at a time where the host
  // answers so, one at a time where it refused several.
  for (;;) {
    size_t at = pickHost(i, noHost, i + s.turn++);
    if (at == noHost) return giveUp();
    rangeSupport can;
    {
      guardLock lock(m_);
      can = hosts_.ranges(at);
    }
    if (can == rangeSupport::none) {
      if (at == 0) return giveUp();
      mirrorFailed(i, at);
      continue;
    }
    std::vector<byteSpan> spans = plan.next(can == rangeSupport::single ? 1 : deltaPlan::spansPerRequest);
    if (spans.empty()) break;
    const bool several = spans.size() > 1;
    spanResult r = ask(at, spans, [&](uint64_t pos, std::string_view bytes) { plan.staged(pos, bytes); });
    // Only the chunks that check out count as fetched.
    int64_t proven = plan.settle(spans);
    progress_.arrived(i, proven - r.got);
    // Several spans at once refused, cut to one, or answered with the whole
    // file: this host gets one span a request from now on, for every blob.
    if (several && (r.answer == spanAnswer::partly || r.answer == spanAnswer::ignored ||
                    r.answer == spanAnswer::refused)) {
      guardLock lock(m_);
      hosts_.rangesAre(at, rangeSupport::single);
      continue;
    }
    if (!several && r.answer == spanAnswer::ignored) {
      guardLock lock(m_);
      hosts_.rangesAre(at, rangeSupport::none);
    }
    // A mirror that fails a request, answers no ranges or sends wrong
    // chunks is not asked for this blob again; the chunks it proved stay.
    bool wrong = r.answer == spanAnswer::answered && proven == 0;
    if (at != 0 && (r.answer != spanAnswer::answered || wrong)) {
      mirrorFailed(i, at);
      continue;
    }
    // One span refused or answered whole, or a whole answer that left a
    // chunk it was asked for wrong: the blob is fetched whole.
    if (r.answer == spanAnswer::refused || r.answer == spanAnswer::ignored || wrong) return giveUp();
    if (r.answer == spanAnswer::failed) {
      switch (failedAtOwn(r)) {
        case then::retry: continue;
        case then::whole: return giveUp();
        case then::handBack: return deltaEnd::handedBack;
      }
    }
  }
  if (!plan.finish()) return giveUp();
  s.delta.reset();
  blobDone(0);
  return deltaEnd::done;
}

}  // namespace yd
