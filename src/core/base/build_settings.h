#pragma once
// Settings fixed when the launcher is built (CMake cache variables YD_SERVER,
// YD_PORTAL, YD_SELF_UPDATES). The console tool may replace server and portal
// once, at its start, before any other thread runs; the launcher never does.
#include <string>

namespace yd {

// The patch server's base URL: scheme, host, optional port, no trailing slash.
extern std::string server;
// The realm's portal host for the game's configuration.
extern std::string portal;
// Self-update runs only when this is exactly "yes".
extern const std::string selfUpdates;

}  // namespace yd
