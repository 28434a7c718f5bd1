#pragma once
// What the client's storage holds for an update, read one index file at a
// time so that memory does not grow with the size of the client: which blobs
// of the build are stored intact, which records the new index versions drop,
// and how much of each archive the launcher wrote stays in use.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/server/manifest.h"
#include "core/storage/index_file.h"

namespace yd {

struct preloadRecord;

// Which held records the new index versions leave out. A record goes when it
// points into an archive the launcher wrote and no blob of the build being
// installed has its key, unless the original client's index of its bucket
// (the version that shmem.launcher-backup names) holds it: the original
// client's records always stay. Without a readable backup nothing goes.
class dropRule {
 public:
  dropRule(const std::string& data, const std::array<uint32_t, 16>& versions, const Manifest& man);
  bool drops(int b, std::string_view key, std::string_view value);
  // Whether a blob of the build has this 9-byte key.
  bool named(std::string_view key) const { return keys_.count(std::string(key.substr(0, idxKeySize))) > 0; }
  const std::set<uint32_t>& launcherArchives() const { return written_; }
  // Above every archive number the original client's index versions name;
  // none without a readable record of them.
  std::optional<uint32_t> aboveOriginal() const;

 private:
  bool original(int b, std::string_view key, std::string_view value);

  std::string data_;
  std::array<uint32_t, 16> versions_;
  std::optional<std::array<uint32_t, 16>> original_;
  std::set<uint32_t> written_;
  std::set<std::string> keys_;
  // The original index of one bucket at a time: buckets are visited in turn.
  int loaded_ = -1;
  std::optional<index> originalIndex_;
};

struct heldBlob {
  bool intact = false;  // its record points at an entry that checks out
  uint32_t archive = 0, offset = 0, entrySize = 0;  // that entry, when placed
  // Its record points at an entry of its size and place, intact or damaged:
  // a damaged one is repaired by fetching only the chunks that fail.
  bool placed = false;
  // Intact where a pre-load put it (preload_record.h), in an archive no index
  // version in use names: the new index versions must add its record.
  bool preloaded = false;
};

struct heldStorage {
  uint32_t nextArchive = 0;         // above every archive number a record names
  // The lowest number a new archive may take: above the original client's
  // archives, so numbers the launcher's own archives freed come back rather
  // than running out after some hundreds of builds. Numbers that exist or
  // that a record in use names are skipped.
  uint32_t lowestNew = 0;
  std::vector<bool> recorded = std::vector<bool>(1024);  // per number: a record in use names it
  std::vector<heldBlob> blobs;      // per blob of the manifest
  // Per blob of the manifest that is not intact: its base ("base", the blob
  // of the build before), when the client holds that intact.
  std::vector<heldBlob> bases;
  std::array<size_t, 16> kept{};    // per bucket: held records that stay, not counting replaced ones
  std::array<size_t, 16> capacity{};  // per bucket: records its next version can hold
  std::array<bool, 16> drops{};     // per bucket: a record is dropped
  std::map<uint32_t, uint64_t> liveBytes;  // per archive the launcher wrote: bytes of the entries that stay
  uint64_t liveTotal = 0;           // bytes of the entries the new index versions name, in any archive
  std::set<uint32_t> unmovable;     // of those archives: the ones with a staying entry the update cannot check
  std::set<uint32_t> named;         // archives that the staying records name
};

// Reads the index version in use of each bucket once and checks the build's
// blobs that it records. A record is replaced (neither kept nor named) when a
// blob of the build with its key is not intact, since that blob is fetched.
// A blob that is not intact where its record points, but is where
// `preloaded` says, counts as held there.
heldStorage scanHeld(const std::string& data, const std::array<uint32_t, 16>& versions, const Manifest& man,
                     dropRule& rule, const preloadRecord* preloaded = nullptr);

}  // namespace yd
