#pragma once
// Replacing the running launcher with the server's build.
#include <string>
#include <vector>

#include "core/server/manifest.h"

namespace yd {

// The running launcher's own arguments after the program name, handed to the
// new build when it is started. Set once by main.
extern std::vector<std::string> launcherArgs;

// True when the server's launcher was put in place of this one and started:
// the caller must end at once. False when nothing was replaced.
bool selfUpdate(const Manifest& man);

}  // namespace yd
