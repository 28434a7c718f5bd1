#pragma once
// Replacing the running launcher with the server's build.
#include <string>
#include <vector>

#include "core/server/manifest.h"

namespace yd {

// The running launcher's own arguments after the program name, handed to the
// new build when it is started. Set once by main.
extern std::vector<std::string> launcherArgs;

// For tests: called with the name of each step of a replacement ("downloaded",
// "synced", "moved aside", "in place"), so that a test can end the process
// there and see what the folder keeps.
extern void (*selfUpdateStep)(const char* step);

// True when the server's launcher was put in place of this one and started:
// the caller must end at once. False when nothing was replaced: the server
// offers this same build or none, or one of another kind than this build
// (runnableImage), which is said on the status line. A download that fails
// its checks raises a failure.
// `ownMD5` is the running launcher's MD5 when it was read already
// (digestsAhead); "" reads it.
bool selfUpdate(const Manifest& man, const std::string& ownMD5 = "");

}  // namespace yd
