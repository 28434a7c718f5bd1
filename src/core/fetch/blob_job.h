#pragma once
// One blob of an update to bring into a staging archive: what the manifest
// says of it, where its entry goes, and what of it is already in place.
#include <cstdint>
#include <optional>
#include <string>

#include "core/fetch/delta_chunks.h"
#include "core/storage/blte_stream.h"

namespace yd {

class stagingFile;

struct blobJob {
  std::string name;   // the manifest's Name, for the status line and messages
  std::string path;   // the server path
  std::string ekey;   // 16 bytes
  uint64_t size = 0;  // the blob's length, as the manifest declares it
  std::string sha256;  // 32 bytes, or empty when the manifest gives none
  stagingFile* file = nullptr;
  uint64_t entryAt = 0;  // where the entry's header begins in the file
  std::string header;    // the entry's 30-byte header
  uint64_t have = 0;     // leading blob bytes already in place and proven; size: complete
  // An earlier version the client holds intact: the chunks they share are
  // copied from it and only the others fetched, with range requests.
  std::optional<heldBase> base;
};

// Every byte of the job's blob is in place and proven.
inline bool complete(const blobJob& j) { return j.size > 0 && j.have == j.size; }

// What the staging file already holds of a job's blob: the verifier after
// the proven bytes, complete when the entry was finished by an earlier run.
// What cannot be read back proves nothing.
blteVerifier provenInPlace(const blobJob& job);

}  // namespace yd
