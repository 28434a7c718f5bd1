#pragma once
// Checks a client folder as the game client reads it: the active build and
// its build config, the storage state file, the 16 index files in use and
// every archive entry their records point at, and optionally the blobs.
// Reads in bounded memory: one index file at a time, archives in pieces.
// Reads only regular files inside the folder and never through a link: a
// link, pipe or device where a client file belongs is reported as a problem.
#include <cstdint>
#include <functional>
#include <string>

namespace yd {

enum class deepCheck {
  none,   // entry headers only
  added,  // also the blobs of records the launcher added (see verifyClient)
  all,    // also every record's blob
};

struct verifyProblem {
  std::string file;     // relative to the client folder, '/'-separated
  int64_t offset = -1;  // byte in that file; -1 when the whole file is meant
  std::string what;
};

struct verifyCounts {
  uint64_t indexFiles = 0;  // index files checked
  uint64_t records = 0;     // index records whose entries were checked
  uint64_t archives = 0;    // distinct archives the records point into
  uint64_t blobs = 0;       // blobs read through
  uint64_t problems = 0;
};

using problemReport = std::function<void(const verifyProblem&)>;

// Reports every problem found through `report` and returns the counts.
//
// A record counts as added when "Data/data/shmem.launcher-backup" exists and
// is a storage state file, the record's bucket has another index version in
// shmem than in that backup, and the record (key, location and size) is not
// in the bucket's index file that the backup names; when that file cannot be
// read, every record of the bucket counts. Without a backup the launcher has
// added nothing, and deepCheck::added reads no blob.
verifyCounts verifyClient(const std::string& dir, deepCheck deep, const problemReport& report);

// "FILE at byte N: WHAT", or "FILE: WHAT".
std::string problemLine(const verifyProblem& p);

}  // namespace yd
