#pragma once
// The records of one index file, held packed: 18 bytes each (the 9-byte key
// and the 9-byte value) in ascending key order, as the file itself stores
// them. A nearly full client holds some 61,000 records in each of its 16
// indexes; as a map of short strings they took over 100 MiB, packed they
// take what the files take.
#include <cstddef>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace yd {

class indexRecords {
 public:
  static constexpr size_t keySize = 9, valueSize = 9, entrySize = 18;

  // Visits records in ascending key order as (key, value) views, valid until
  // the next change.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<std::string_view, std::string_view>;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;
    const_iterator(const char* p) : p_(p) {}
    value_type operator*() const { return {std::string_view(p_, keySize), std::string_view(p_ + keySize, valueSize)}; }
    const_iterator& operator++() {
      p_ += entrySize;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return p_ == o.p_; }
    bool operator!=(const const_iterator& o) const { return p_ != o.p_; }

   private:
    const char* p_;
  };

  // Adds or replaces the record of `key` (9 bytes); `value` is 9 bytes.
  void put(std::string_view key, std::string_view value);
  // Takes `entries` (whole 18-byte entries, in any order); of equal keys the
  // later entry wins.
  void assign(std::string_view entries);
  // The same for the `length` bytes at `at` of `buffer`, whose memory is
  // reused when the entries are in order already (as in files we wrote).
  void assign(std::string&& buffer, size_t at, size_t length);
  // Writes the entries, packed and sorted, to `out` (size() * entrySize
  // bytes), without holding a second copy of them.
  void copyTo(char* out) const;

  size_t size() const;
  bool empty() const { return size() == 0; }
  size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
  const_iterator find(std::string_view key) const;
  // The value of `key`; "" when there is none.
  std::string at(std::string_view key) const;
  const_iterator begin() const;
  const_iterator end() const;
  // The entries, packed and sorted: exactly what an index file holds.
  std::string_view packed() const;

  std::map<std::string, std::string> asMap() const;
  bool operator==(const indexRecords& o) const { return packed() == o.packed(); }
  bool operator!=(const indexRecords& o) const { return !(*this == o); }

 private:
  void settle() const;
  bool inData(std::string_view key) const;

  // Sorted, one entry per key. Changes wait in `pending_` and are merged in
  // one pass when the records are next read, so that many changes to a
  // large index cost one copy, not one each.
  mutable std::string data_;
  mutable std::map<std::string, std::string> pending_;
  mutable size_t added_ = 0;  // keys of pending_ that data_ lacks, so size() need not merge
};

}  // namespace yd
