#include "core/fetch/delta_fetch.h"

#include <algorithm>

#include "core/base/failure.h"
#include "core/server/exchange.h"
#include "core/storage/archive_entry.h"
#include "core/storage/entry_check.h"
#include "platform/files.h"

namespace yd {

namespace {

struct badContent {};  // the answer is not what was asked for
struct tooSlow {};     // a mirror that trickles

// A blob's first request by chunks asks for this much: the start of its
// header, which says how long the rest is.
constexpr uint64_t headerGuess = 16 * 1024;
// Below this share of a blob found in place or in its base, one plain
// stream is cheaper than many ranges.
constexpr uint64_t leastShared = 10;  // percent

}  // namespace

spanResult requestSpans(const blobJob& j, size_t i, const std::string& url, const std::vector<byteSpan>& spans,
                        size_t sharing, const byterangesReader::sink& out, fetchProgress& p, const fetchStop& stop,
                        const slowWatch& watch) {
  spanResult r;
  r.answer = spanAnswer::answered;
  std::optional<byterangesReader> parts;
  std::optional<byteSpan> single;
  uint64_t asked = 0;
  for (const byteSpan& sp : spans) asked += sp.to - sp.from;
  auto onHead = [&](const httpHead& h) {
    r.facts.heard(h);
    if (h.status == 206) {
      std::string boundary = byterangesBoundary(h.contentType);
      if (!boundary.empty()) {
        parts.emplace(boundary, j.size, out);
        return true;
      }
      single = contentRangeSpan(h.contentRange, j.size);
      if (!single) {
        r.answer = spanAnswer::refused;
        return false;
      }
      if (spans.size() > 1) r.answer = spanAnswer::partly;
      return true;
    }
    // Anything but a 206 is left unread: a whole file sent for a range may
    // be far larger than what was asked.
    if (h.status == 200) {
      r.answer = spanAnswer::ignored;
    } else {
      r.facts.status = h.status;
      r.facts.retryAfter = h.retryAfter;
      r.answer = h.status >= 500 || r.facts.busy() ? spanAnswer::failed : spanAnswer::refused;
    }
    return false;
  };
  auto onBody = [&](std::string_view piece) {
    if (stop.abandoned(i)) throw fetchAbandoned{};
    p.arrived(i, int64_t(piece.size()));
    r.got += int64_t(piece.size());
    if (parts) {
      if (!parts->feed(piece)) throw badContent{};
    } else {
      if (piece.size() > single->to - single->from) throw badContent{};
      out(single->from, piece);
      single->from += piece.size();
    }
    if (watch.tooSlow(uint64_t(r.got))) throw tooSlow{};
  };
  std::string err;
  try {
    err = exchange(url + j.path, asked, sharing, {rangeHeader(spans)}, onHead, onBody);
  } catch (const badContent&) {
    r.answer = spanAnswer::refused;
  } catch (const tooSlow&) {
    err = "far slower than another host";
  } catch (const fetchAbandoned&) {
    p.arrived(i, -r.got);
    throw;
  }
  if (r.answer != spanAnswer::refused && !err.empty()) {
    r.answer = spanAnswer::failed;
    r.transport = true;
  }
  return r;
}

deltaPlan::deltaPlan(blobJob& j, size_t i, fetchProgress& p)
    : j_(j), i_(i), p_(p), blobAt_(j.entryAt + localHeaderSize), resumed_(j.file->openedSize() > blobAt_) {
  const uint64_t held = p.held(i);
  if (resumed_) {
    if (auto hs = blteHeaderSize(j.file->readAt(blobAt_, 12)); hs && *hs <= j.size)
      table_ = readBlteTable(j.file->readAt(blobAt_, *hs), j.ekey, j.size);
  }
  if (!table_ && j.base && j.base->ekey == j.ekey) {
    // The damaged copy of this very blob: its header, proven by the key,
    // names every chunk. Nothing of it is fetched.
    try {
      inputFile base(j.base->archive);
      table_ = storedTable(base, j.base->at, j.base->size, j.base->ekey);
      if (table_) staged(0, base.readAt(j.base->at, table_->headerSize));
    } catch (const failure&) {
      table_.reset();
    }
  }
  if (table_ && table_->headerSize > held) p.notFetched(i, int64_t(table_->headerSize - held));
}

std::optional<byteSpan> deltaPlan::headWanted() const {
  if (table_) return std::nullopt;
  if (head_.empty()) return byteSpan{0, std::min(j_.size, headerGuess)};
  auto hs = blteHeaderSize(head_);
  return byteSpan{head_.size(), hs ? *hs : head_.size()};
}

bool deltaPlan::headArrived(uint64_t pos, std::string_view bytes) {
  if (pos != head_.size()) return false;
  head_.append(bytes);
  staged(pos, bytes);
  return true;
}

bool deltaPlan::headDone(const byteSpan& asked, bool ok) {
  if (!ok || head_.size() != asked.to) return false;
  auto hs = blteHeaderSize(head_);
  if (!hs || *hs > j_.size) return false;
  if (*hs > head_.size()) return true;  // the rest of the head comes next
  table_ = readBlteTable(std::string_view(head_).substr(0, *hs), j_.ekey, j_.size);
  fetchedHead_ = head_.size();
  return bool(table_);
}

bool deltaPlan::chooseChunks(const fetchStop& stop) {
  const uint64_t held = p_.held(i_);
  want_.assign(table_->chunks.size(), false);
  uint64_t local = 0;  // bytes in place or copied from the base
  try {
    inputFile base(j_.base->archive);
    std::optional<blteTable> baseTable = storedTable(base, j_.base->at, j_.base->size, j_.base->ekey);
    if (!baseTable) return false;
    std::vector<std::optional<uint64_t>> inBase = chunksInBase(*table_, *baseTable);
    uint64_t headEnd = fetchedHead_;  // chunks wholly within the fetched head
    for (size_t k = 0; k < table_->chunks.size(); ++k) {
      if (stop.abandoned(i_)) throw fetchAbandoned{};
      const blteTableChunk& c = table_->chunks[k];
      uint64_t end = c.at + c.size;
      if (end <= held) continue;  // proven and held already
      bool fetchedNow = end <= fetchedHead_;
      if ((resumed_ || fetchedNow) && isChunk(c, j_.file->readAt(blobAt_ + c.at, c.size))) {
        if (!fetchedNow) local += c.size;
        continue;
      }
      if (c.at < fetchedHead_) headEnd = std::min(headEnd, c.at);
      if (inBase[k]) {
        std::string bytes = base.readAt(j_.base->at + *inBase[k], c.size);
        if (isChunk(c, bytes)) {
          staged(c.at, bytes);
          local += c.size;
          continue;
        }
      }
      want_[k] = true;
    }
    // Fetched bytes of the head that belong to chunks it did not hold whole
    // are fetched again with their chunks.
    uint64_t kept = std::max<uint64_t>(headEnd, table_->headerSize);
    if (fetchedHead_ > kept) p_.arrived(i_, -int64_t(fetchedHead_ - kept));
  } catch (const failure&) {
    return false;  // the base cannot be read: the blob is fetched whole
  }
  if (local * 100 < j_.size * leastShared && !resumed_) return false;
  p_.notFetched(i_, int64_t(local));
  chosen_ = true;
  return true;
}

std::vector<byteSpan> deltaPlan::next(size_t most) const {
  std::vector<byteSpan> spans = spansOf(*table_, want_);
  if (spans.size() > most) spans.resize(most);
  return spans;
}

int64_t deltaPlan::settle(const std::vector<byteSpan>& spans) {
  int64_t proven = 0;
  for (size_t k = 0; k < table_->chunks.size(); ++k) {
    const blteTableChunk& c = table_->chunks[k];
    bool asked = false;
    for (const byteSpan& sp : spans) asked = asked || (c.at >= sp.from && c.at < sp.to);
    if (!want_[k] || !asked) continue;
    if (isChunk(c, j_.file->readAt(blobAt_ + c.at, c.size))) {
      want_[k] = false;
      proven += c.size;
    }
  }
  return proven;
}

void deltaPlan::staged(uint64_t pos, std::string_view bytes) { j_.file->writeAt(blobAt_ + pos, bytes); }

bool deltaPlan::finish() {
  // Nothing counts until the whole blob checks out as one.
  if (!provenInPlace(j_).complete()) return false;
  finishEntry(*j_.file, j_.entryAt, j_.header);
  j_.have = j_.size;
  return true;
}

}  // namespace yd
