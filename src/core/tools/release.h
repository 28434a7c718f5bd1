#pragma once
// Patch day on the server: the build that publish --preload announced in
// launcher/next.signed becomes the current one. Its blobs and config are in
// the tree already and players have pre-loaded them, so nothing is encoded
// or read but its own executables, which move from next/ to where the
// current build's are served.
#include "core/tools/publish.h"

namespace yd {

// Uses the request's out, signingKey, expiresDays (nextExpiry against the
// current build) and channel. The announced manifest, checked with the key
// (with a keys document: one it names now), is signed with the tree's next
// serial and the new expiry, without "release_at", and as "base" of each blob
// the current build's blob of its name. Writes the executables, then
// history/<serial>.signed, manifest.json and manifest.signed, and last takes
// the announcement away (withdrawNext). Raises before writing anything when
// nothing is announced, it does not verify, or, naming every one of them, a
// file it names is missing or differs.
publishResult releasePreloaded(const publishRequest& q);

}  // namespace yd
