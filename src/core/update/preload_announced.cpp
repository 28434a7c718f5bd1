/*
 * Runs one pre-load from the announcement to its closing line. The announced build is fetched and
 * checked first, and a failure there propagates before anything pre-loaded is touched. No
 * announcement, or one for the current build, drops the earlier pre-load and returns an empty
 * string.
 */
#include "core/update/preload_announced.h"

#include <cstdio>
#include <optional>

#include "core/base/status.h"
#include "core/server/manifest.h"
#include "core/server/tracker.h"
#include "core/update/manifest_trust.h"
#include "core/update/preload.h"

namespace yd {

std::string preloadAnnounced(const std::string& root, const std::string& currentBuild, const fetchControl& control,
                             const std::function<void(const announcedBuild&)>& announce,
                             const std::function<std::string(int64_t)>& releaseText) {
  std::optional<Manifest> next = fetchTrustedNext(root);
  if (!next || next->Build == currentBuild) {
    dropPreloaded(root);  // withdrawn, or current by now
    return "";
  }
  announcedBuild a{next->Message.empty() ? "the next build" : next->Message, next->ReleaseAt};
  // An empty announce is skipped, whereas releaseText is called without a test below and has to be
  // set.
  if (announce) announce(a);
  tracker t;
  t.start = t.now();
  t.label = "Pre-loading " + a.name;
  preloadCounts c = preloadNext(root, *next, t, control);
  char figures[96];
  std::snprintf(figures, sizeof figures, " (%llu of %llu blobs held already, %.1f MB fetched)",
                (unsigned long long)c.held, (unsigned long long)c.blobs, double(c.fetchedBytes) / 1e6);
  return a.name + " pre-loaded" + figures + ": " + releaseText(a.releaseAt);
}

}  // namespace yd
