#pragma once
#include <string>

#include "core/server/manifest.h"

namespace yd {

// The version of the game client this launcher serves.
inline constexpr const char* requiredVersion = "7.3.5.26972";

struct patchCounts;

// The line a repair ends with: "checked 412 blobs, fetched 2 (3.1 MB)".
std::string repairSummary(const patchCounts& counts);

// The build setting switches self-update on only as exactly "yes".
bool selfUpdatesOn(const std::string& setting);

// One update check: brings the game folder in line with the patch server and
// leaves the outcome in the status line. True when the launcher has started
// its own replacement and must end now. `test` (the --dir switch) leaves out
// the self-update and the game executable; `selfUpdating` false leaves out
// the self-update alone (the console tool never replaces itself), and so
// does a platform whose launcher never replaces itself (the Linux build: see
// selfUpdateSupported). A finished
// check leaves the manifest it brought the folder in line with in `accepted`.
// `repair` checks every blob of the server's build in the client's storage
// even when the client is on that build, and fetches what is missing or
// damaged, and ends with repairSummary.
bool prepare(const std::string& root, bool test, bool selfUpdating = true, Manifest* accepted = nullptr,
             bool repair = false);

}  // namespace yd
