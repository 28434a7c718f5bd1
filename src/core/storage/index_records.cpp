/*
 * Keeps one sorted, packed string of records and a small ordered map of changes waiting to enter
 * it. Loading fills the string directly, and single changes go to the map. Lookups and iteration
 * first merge the map into the string, whereas the size and the copy to a caller's buffer are
 * worked out from both parts without merging. Both merges let a waiting change win over the packed
 * record of its key.
 */
#include "core/storage/index_records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace yd {

namespace {

// Compares bytes as unsigned, the order std::string uses for the keys of `pending_`; the merges
// rely on the two orders agreeing.
int compareKeys(const char* a, const char* b) { return std::memcmp(a, b, indexRecords::keySize); }

}  // namespace

// Searches the packed part alone, without merging, so that `put` stays cheap.
bool indexRecords::inData(std::string_view key) const {
  size_t lo = 0, hi = data_.size() / entrySize;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = compareKeys(data_.data() + mid * entrySize, key.data());
    if (c == 0) return true;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return false;
}

void indexRecords::put(std::string_view key, std::string_view value) {
  auto [it, inserted] = pending_.try_emplace(std::string(key.substr(0, keySize)));
  // Only the first waiting change of a key can count. With A packed, putting A, B and B again
  // raises `added_` by one.
  if (inserted && !inData(it->first)) ++added_;
  it->second = std::string(value.substr(0, valueSize));
}

void indexRecords::assign(std::string_view entries) {
  pending_.clear();
  added_ = 0;
  size_t n = entries.size() / entrySize;
  bool sorted = true;
  // The comparison is strict, so equal neighbours also take the sorting path, which removes
  // duplicates.
  for (size_t i = 1; i < n && sorted; ++i)
    sorted = compareKeys(entries.data() + (i - 1) * entrySize, entries.data() + i * entrySize) < 0;
  if (sorted) {
    data_.assign(entries.substr(0, n * entrySize));
    return;
  }
  // Sort positions by key, keeping file order among equal keys, then keep
  // the last of each run of equal keys.
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return compareKeys(entries.data() + a * entrySize, entries.data() + b * entrySize) < 0;
  });
  std::string out;
  out.reserve(n * entrySize);
  for (size_t i = 0; i < n; ++i) {
    const char* e = entries.data() + order[i] * entrySize;
    // Keys B, A, B sort to positions 1, 0, 2; position 0 is skipped because position 2 holds the
    // same key.
    if (i + 1 < n && compareKeys(e, entries.data() + order[i + 1] * entrySize) == 0) continue;
    out.append(e, entrySize);
  }
  data_ = std::move(out);
}

void indexRecords::assign(std::string&& buffer, size_t at, size_t length) {
  // Drops a partial last entry: 40 bytes become 36. The caller must ensure that the range lies
  // within `buffer`.
  length -= length % entrySize;
  std::string_view entries = std::string_view(buffer).substr(at, length);
  bool sorted = true;
  for (size_t i = entrySize; i < length && sorted; i += entrySize)
    sorted = compareKeys(entries.data() + i - entrySize, entries.data() + i) < 0;
  if (!sorted) {
    assign(entries);
    return;
  }
  pending_.clear();
  added_ = 0;
  // `entries` views this buffer, so it must not be used once the bytes shift.
  buffer.erase(0, at);
  buffer.resize(length);
  // A file of few records is mostly zeros: do not keep its whole size.
  if (buffer.capacity() > 2 * buffer.size() + 65536) buffer.shrink_to_fit();
  data_ = std::move(buffer);
}

// Leaves the waiting changes in place. The room `out` needs follows from `size()`, so `added_`
// must be exact.
void indexRecords::copyTo(char* out) const {
  size_t at = 0;
  for (const auto& [key, value] : pending_) {
    while (at < data_.size() && compareKeys(data_.data() + at, key.data()) < 0) {
      std::memcpy(out, data_.data() + at, entrySize);
      out += entrySize;
      at += entrySize;
    }
    if (at < data_.size() && compareKeys(data_.data() + at, key.data()) == 0) at += entrySize;  // replaced
    std::memcpy(out, key.data(), keySize);
    std::memcpy(out + keySize, value.data(), valueSize);
    out += entrySize;
  }
  std::memcpy(out, data_.data() + at, data_.size() - at);
}

// Replaces `data_` even under const readers: iterators and views taken before a `put` end here,
// and threads sharing the object need a lock while changes wait.
void indexRecords::settle() const {
  if (pending_.empty()) return;
  std::string out;
  out.reserve(data_.size() + pending_.size() * entrySize);
  size_t at = 0;
  for (const auto& [key, value] : pending_) {
    while (at < data_.size() && compareKeys(data_.data() + at, key.data()) < 0) {
      out.append(data_, at, entrySize);
      at += entrySize;
    }
    if (at < data_.size() && compareKeys(data_.data() + at, key.data()) == 0) at += entrySize;  // replaced
    out += key;
    out += value;
  }
  out.append(data_, at, std::string::npos);
  data_ = std::move(out);
  pending_.clear();
  added_ = 0;
}

size_t indexRecords::size() const { return data_.size() / entrySize + added_; }

indexRecords::const_iterator indexRecords::begin() const {
  settle();
  return const_iterator(data_.data());
}

// Called after `begin()` with no change between, this finds nothing to merge, so both pointers
// belong to the same buffer.
indexRecords::const_iterator indexRecords::end() const {
  settle();
  return const_iterator(data_.data() + data_.size());
}

std::string_view indexRecords::packed() const {
  settle();
  return data_;
}

indexRecords::const_iterator indexRecords::find(std::string_view key) const {
  settle();
  // The comparison reads nine bytes whatever the key's length, so a shorter key is turned away
  // first; a longer one matches on its first nine.
  if (key.size() < keySize) return end();
  size_t lo = 0, hi = data_.size() / entrySize;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = compareKeys(data_.data() + mid * entrySize, key.data());
    if (c == 0) return const_iterator(data_.data() + mid * entrySize);
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return end();
}

std::string indexRecords::at(std::string_view key) const {
  auto it = find(key);
  return it == end() ? std::string() : std::string((*it).second);
}

std::map<std::string, std::string> indexRecords::asMap() const {
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : *this) m.emplace(std::string(k), std::string(v));
  return m;
}

}  // namespace yd
