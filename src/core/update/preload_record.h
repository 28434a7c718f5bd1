#pragma once
// What the launcher pre-loaded of an announced next build, kept in Data/data
// as "launcher-preload.txt". The blobs sit in archives that no index version
// in use names, so the game never reads them; this record is the one place
// that says where they are, until the build is current and its index
// versions name them:
//   yarrowdune preload 1
//   build <32 hex: the announced build's key>
//   <32 hex: a blob's key> <18 hex: its index value, the 40-bit big-endian
//       location (archive << 30 | offset) and the 32-bit little-endian entry size>
//   ...
// Pre-loads in progress stage their archives as "data.NNN.<8 hex>.preload",
// a name the update's own staging never takes.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace yd {

inline constexpr const char* preloadRecordName = "launcher-preload.txt";

struct preloadRecord {
  std::string build;  // lower-case hexadecimal
  // Per blob key (16 bytes): its index value (9 bytes), as a record of the
  // bucket's index would hold it.
  std::map<std::string, std::string> entries;
  // The archive numbers the entries point into.
  std::set<uint32_t> archives() const;
};

// The record in `data`; none when it is missing or malformed, which only
// costs fetching its blobs again.
std::optional<preloadRecord> readPreloadRecord(const std::string& data);

// Replaces the record whole; raises on a write error.
void writePreloadRecord(const std::string& data, const preloadRecord& r);

// Removes the record; its archives then go with the other unused files.
void dropPreloadRecord(const std::string& data) noexcept;

// The number of a pre-load's staging archive name, none for any other name.
std::optional<uint32_t> preloadStagingNumber(const std::string& name);

}  // namespace yd
