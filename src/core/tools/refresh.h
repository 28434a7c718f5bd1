#pragma once
// Keeps a signed build fresh without publishing it again: the tree's signed
// manifest, checked with the key, is signed anew with the next serial and a
// new expiry (or the one it had, or none). No blob, config or executable is
// read, so a realm can run it from cron every day and let its manifests
// expire soon after.
#include "core/tools/publish.h"

namespace yd {

// Uses the request's out, signingKey and expiresDays (nextExpiry). Replaces
// launcher/manifest.json, then launcher/manifest.signed. Raises when the tree
// holds no signed build of that key or it does not verify
// (previous_build.h), when the tree's keys document does not name the key,
// and for any previousKey: a build is carried over to a new key only by
// publishing it in full.
publishResult refreshPublished(const publishRequest& request);

}  // namespace yd
