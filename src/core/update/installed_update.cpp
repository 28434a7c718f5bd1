#include "core/update/installed_update.h"

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/storage/index_file.h"
#include "core/update/disk_cleanup.h"
#include "core/update/held_storage.h"
#include "platform/files.h"

namespace yd {

namespace {

// Whether `after` is what an update of the build makes of `before`: a record
// the build does not name is one `before` holds, unchanged, and one `before`
// holds goes only when the build replaces it or the update drops it. The
// build's own records are proven against their blobs elsewhere.
bool follows(int b, const index& before, const index& after, dropRule& drop) {
  for (const auto& [key, value] : after.records)
    if (!drop.named(key) && before.records.at(key) != value) return false;
  for (const auto& [key, value] : before.records)
    if (!after.records.count(key) && !drop.named(key) && !drop.drops(b, key, value)) return false;
  return true;
}

}  // namespace

std::optional<installedUpdate> findInstalled(const std::string& data, const std::array<uint32_t, 16>& versions,
                                             const Manifest& man) {
  const std::set<std::string> recorded = writtenNames(data);
  installedUpdate out;
  out.versions = versions;
  for (int b = 0; b < 16; ++b) {
    std::string name = idxName(b, versions[b] + 1);
    if (!recorded.count(name) || !fileExists(join(data, name))) continue;
    out.versions[b] = versions[b] + 1;
    out.indexFiles.push_back(name);
  }
  if (out.indexFiles.empty()) return std::nullopt;
  try {
    dropRule drop(data, versions, man);
    for (int b = 0; b < 16; ++b)
      if (out.versions[b] != versions[b] && !follows(b, readIndex(join(data, idxName(b, versions[b]))),
                                                     readIndex(join(data, idxName(b, out.versions[b]))), drop))
        return std::nullopt;
    dropRule rule(data, out.versions, man);
    for (const heldBlob& h : scanHeld(data, out.versions, man, rule).blobs)
      if (!h.intact) return std::nullopt;
    for (int b = 0; b < 16; ++b) addArchives(readIndex(join(data, idxName(b, out.versions[b]))), out.archives);
  } catch (const failure&) {
    return std::nullopt;
  }
  return out;
}

}  // namespace yd
