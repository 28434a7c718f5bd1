#pragma once
// Pre-loading the realm's announced next build (launcher/next.signed) into a
// client folder that is on the current build: its blobs go into archives of
// their own, which no index version in use names, recorded in
// launcher-preload.txt and launcher-files.txt. .build.info, shmem and the
// index versions stay as they are, byte for byte, so the game goes on
// reading the current build alone, and nothing of the next build can run:
// its executable and build config are fetched only once it is current. At
// its release, the update finds every pre-loaded blob intact where the
// record says and only writes the index versions that name them.
#include <optional>
#include <string>

#include "core/fetch/blob_fetch.h"
#include "core/server/manifest.h"
#include "core/server/tracker.h"

namespace yd {

// What a pre-load did, for its closing line.
struct preloadCounts {
  uint64_t blobs = 0;    // blobs of the next build
  uint64_t held = 0;     // of those, already in the storage or pre-loaded before
  uint64_t fetchedBytes = 0;
};

// Fetches the blobs of `next` that the folder holds neither in its storage
// nor pre-loaded, within the download limit and behind `control`, and
// records them. A run stopped or killed part-way leaves the current build
// whole and keeps what it proved for the next run of the same next build.
// REQUIRES: `next` passed validateManifest (and, signed, checkSignedManifest);
// t.start is set. Raises "not enough free space to pre-load ..." before
// fetching when the drive cannot take it.
preloadCounts preloadNext(const std::string& root, const Manifest& next, tracker& t, const fetchControl& control);

// The announcement was withdrawn (or its build is current): drops the
// record, the staging archives and the archives only it kept. Best effort.
void dropPreloaded(const std::string& root) noexcept;

// Whether the folder holds a pre-load record of `build`.
bool preloadedBuild(const std::string& root, const std::string& build);

}  // namespace yd
