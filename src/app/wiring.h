#pragma once
#include "app/launcher.h"

namespace yd {

// The launcher's real dependencies: this platform's window and system
// helpers, the embedded page, and the update, server and client functions.
launcherDeps launcherWiring();

}  // namespace yd
