#pragma once
// The step after a check that left the folder on the current build: the
// build the realm announced is pre-loaded (preload.h), and one that is
// withdrawn, or current by now, takes what was pre-loaded of it with it.
// The console tool's update --preload and the launcher behind Play run it.
#include <cstdint>
#include <functional>
#include <string>

#include "core/fetch/blob_fetch.h"

namespace yd {

struct announcedBuild {
  std::string name;       // the manifest's message, or "the next build"
  int64_t releaseAt = 0;  // Unix seconds; 0: not said
};

// Pre-loads the announced build of the folder `root`, whose active build is
// `currentBuild`; `announce` is told of it before the first blob. Returns
// the closing line, "" when nothing is announced. Raises a failure.
std::string preloadAnnounced(const std::string& root, const std::string& currentBuild, const fetchControl& control,
                             const std::function<void(const announcedBuild&)>& announce,
                             const std::function<std::string(int64_t)>& releaseText);

}  // namespace yd
