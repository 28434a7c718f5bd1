#pragma once
// The realm's own game executable, "Wow-64_Custom.exe" in the game folder.
#include <string>

#include "core/server/manifest.h"
#include "core/server/tracker.h"
#include "core/update/digests_ahead.h"

namespace yd {

// True when the file's digests, as `found` on disk (digestsAhead), equal the
// manifest's ExeMD5 and, when it gives one, ExeSHA256.
bool exeOK(const Manifest& man, const fileDigests& found);
// Downloads the executable and replaces the file once its MD5 is right.
void downloadExe(const std::string& root, const Manifest& man, tracker& t);
// Starts the game in the game folder without waiting for it. Unless `exeMD5`
// is "", the executable must still have that MD5, the one the update check
// accepted: a file replaced since then is not started.
void startGame(const std::string& root, const std::string& exeMD5);

}  // namespace yd
