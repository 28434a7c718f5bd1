#pragma once
// Rollback protection: the highest manifest serial each client folder has
// accepted, per realm key, so that a replayed older manifest cannot move a
// player back to an older build. Kept in "<root>/.launcher-serials", a JSON
// object from key text to serial ({"ed25519:...": 7}), which nothing else
// reads and restore leaves alone.
#include <cstdint>
#include <string>

namespace yd {

inline constexpr const char* serialFileName = ".launcher-serials";

// The highest serial accepted for `key` in `root`, 0 when none. A missing or
// unreadable record counts as none: it protects, it never locks a player out.
int64_t acceptedSerial(const std::string& root, const std::string& key);

// Raises when `serial` is below the accepted one; the same serial is fine.
void checkSerial(const std::string& root, const std::string& key, int64_t serial);

// Records `serial` when it is higher than the accepted one. Raises the file
// system's text when it cannot be written.
void rememberSerial(const std::string& root, const std::string& key, int64_t serial);

}  // namespace yd
