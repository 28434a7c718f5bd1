#include "core/fetch/whole_blob.h"

#include "core/server/exchange.h"
#include "core/server/status_text.h"
#include "core/storage/archive_entry.h"
#include "core/storage/entry_check.h"
#include "platform/files.h"

namespace yd {

namespace {

struct badContent {};  // the bytes are not the blob's
struct tooSlow {};     // a mirror that trickles

// "bytes FIRST-LAST/COMPLETE" as a 206 answer states its range.
bool rangeIs(const std::string& v, uint64_t first, uint64_t size) {
  return v == "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
}

}  // namespace

wholeResult fetchWhole(blobJob& j, size_t i, wholeState& s, size_t host, const std::string& url, size_t sharing,
                       fetchProgress& p, const fetchStop& stop, const slowWatch& watch) {
  wholeResult r;
  if (s.validatorHost != host) {
    s.validator.clear();
    s.validatorHost = host;
  }
  const uint64_t from = s.v.proven();
  std::vector<std::string> headers;
  if (from > 0) {
    headers.push_back("Range: bytes=" + std::to_string(from) + "-");
    if (!s.validator.empty()) headers.push_back("If-Range: " + s.validator);
  }
  uint64_t pos = from;
  bool bad = false;
  auto onHead = [&](const httpHead& h) {
    r.facts.heard(h);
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
        p.startOver(i);
      }
      if (h.length && uint64_t(*h.length) != j.size) {
        bad = true;
        return false;
      }
    } else {
      r.error = statusText(h.status, h.reason);
      r.facts.status = h.status;
      r.facts.retryAfter = h.retryAfter;
      return false;
    }
    if (s.validator.empty()) s.validator = h.etag.rfind("W/", 0) == 0 ? h.lastModified : h.etag;
    return true;
  };
  auto onBody = [&](std::string_view chunk) {
    if (stop.abandoned(i)) throw fetchAbandoned{};
    if (!s.v.feed(chunk)) throw badContent{};
    j.file->writeAt(j.entryAt + localHeaderSize + pos, chunk);
    pos += chunk.size();
    p.arrived(i, int64_t(chunk.size()));
    if (watch.tooSlow(pos - from)) throw tooSlow{};
  };
  std::string err;
  try {
    err = exchange(url + j.path, j.size - from, sharing, headers, onHead, onBody);
  } catch (const badContent&) {
    bad = true;
  } catch (const tooSlow&) {
    err = "far slower than another host";
  } catch (const fetchAbandoned&) {
    s.v.rewindToProven();
    p.keepProven(i, s.v.proven());
    throw;
  }
  // A body that ended cleanly must be the whole blob.
  if (!bad && err.empty() && r.error.empty() && !s.v.complete()) bad = true;
  if (!bad && err.empty() && r.error.empty()) {
    finishEntry(*j.file, j.entryAt, j.header);
    j.have = j.size;
    r.end = wholeResult::done;
    return r;
  }
  // Proven bytes stay counted and are not fetched again, from any host; the
  // rest of the attempt's bytes are taken back.
  s.v.rewindToProven();
  p.keepProven(i, s.v.proven());
  if (bad) {
    r.end = wholeResult::bad;
    return r;
  }
  r.end = wholeResult::failed;
  if (!err.empty()) {
    r.error = err;
    r.transport = true;
  }
  return r;
}

}  // namespace yd
