#pragma once
// Settings fixed when the launcher is built (CMake cache variables YD_SERVER,
// YD_PORTAL, YD_SELF_UPDATES, YD_MANIFEST_KEY). The console tool may replace
// server, portal and key once, at its start, before any other thread runs;
// the launcher never does.
#include <string>

namespace yd {

// The patch server's base URL: scheme, host, optional port, no trailing slash.
extern std::string server;
// The realm's portal host for the game's configuration.
extern std::string portal;
// The realm's public key ("ed25519:" and 64 hexadecimal digits) that signs
// its manifests. Empty: the manifest is taken unsigned, as the server says.
extern std::string manifestKey;
// Self-update runs only when this is exactly "yes".
extern const std::string selfUpdates;
// The program's version, as its Windows version resource gives it ("2.0.0.0").
extern const std::string version;

}  // namespace yd
