#pragma once
// Rolls a tree back to a build it served before: the build kept as
// launcher/history/<serial>.signed is signed again under the tree's next
// serial, so that launchers which took a later build take it too (its own
// serial they refuse as a replay). Nothing is encoded or copied: every file
// the build names must still be in the tree as the build names it. The tree
// keeps one game executable and one launcher, the latest build's, so a build
// whose executables a later build replaced cannot be served again from the
// tree alone.
#include <cstdint>

#include "core/tools/publish.h"

namespace yd {

// Uses the request's out, signingKey, expiresDays (nextExpiry, against the
// current build, as publish) and previousKey (as publish reads the current
// build). The new manifest is the old build's body with the next serial, the
// new expiry, and as "base" of each blob the current build's blob of its
// name (what players hold now). Writes launcher/history/<new serial>.signed,
// launcher/manifest.json, then launcher/manifest.signed.
// Raises before writing anything: when the history holds no signed build
// `serial`; when it is signed by a key other than the signing key (with a
// keys document: by a key the document does not name now) or does not
// verify; and, naming every one of them, when a blob, the build config or an
// executable it names is missing from the tree or differs from what it
// names.
publishResult publishAgain(const publishRequest& request, int64_t serial);

}  // namespace yd
