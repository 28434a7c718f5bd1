#pragma once
// Keeps Data/data from growing at every update: the launcher records the
// archives and index versions it writes there, and after a successful update
// removes those that neither the current storage state nor the backed-up
// original (shmem.launcher-backup) refers to any more. A file it did not
// write is never removed, so the game's own files and everything a restore
// needs stay.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/storage/index_file.h"

namespace yd {

// The record, one base name per line, in Data/data.
inline constexpr const char* writtenRecordName = "launcher-files.txt";

// Adds `names` (base names in `data`) to the record; raises on a write error.
void recordWritten(const std::string& data, const std::vector<std::string>& names);
// The record's text with `names` added, for a caller that writes it itself.
std::string recordWith(const std::string& data, const std::vector<std::string>& names);

// The numbers of the recorded archives: those the launcher wrote.
std::set<uint32_t> writtenArchives(const std::string& data);
// The recorded base names, plain names of `data` alone.
std::set<std::string> writtenNames(const std::string& data);

// Removes recorded files that the current state (the index `versions` in use
// and the archives their records name) and the backed-up state do not name,
// except `fresh` (this run's own files). The record alone proves nothing: an
// index file goes only when its version is above the one the backed-up state
// names for its bucket, and an archive only when no original index version
// names its number. Best effort: when anything needed to decide cannot be
// read, nothing of that kind is removed; errors are ignored.
void removeUnused(const std::string& data, const std::array<uint32_t, 16>& versions,
                  const std::set<uint32_t>& archivesInUse, const std::vector<std::string>& fresh) noexcept;

// Adds the archive number of every record of `ix` to `out`.
void addArchives(const index& ix, std::set<uint32_t>& out);

}  // namespace yd
