#pragma once
// Which manifest a client folder takes. With a key (the launcher's built-in
// one, or the console tool's --key), only a manifest signed under it: by the
// key itself or, through the realm's keys document, by a release key its
// root names. Without one, a folder whose record names keys takes only what
// is signed under one of them; any other folder takes the plain manifest.
#include <optional>
#include <string>

#include "core/server/manifest.h"
#include "core/update/manifest_serial.h"

namespace yd {

struct trustedManifest {
  Manifest man;
  std::string key;     // what the folder's record is kept under; "": unsigned
  trustRecord record;  // what to record once the run is through
  std::string signer;  // the key whose signature checked out
  signingKeys now;     // the keys that sign under `key` now
  std::string channel;  // the test channel it came from (channel.h); "": the realm's current build
};

// Fetches and checks the manifest of updateChannel() for `root`, refusing an expired keys
// document, or an older keys document or serial than the folder's record has
// seen; a serial counts only against those of keys that still sign, on the
// same channel. Says so when the record
// is damaged (it is then replaced at the next write).
trustedManifest fetchTrustedManifest(const std::string& root);

// The realm's announced next build (next.signed of updateChannel()), checked
// as the manifest is but for its serial, which only the release fixes; none
// when the server announces none (404) or the folder takes unsigned builds.
// Raises when it cannot be fetched or does not check out.
std::optional<Manifest> fetchTrustedNext(const std::string& root);

// Records what `t` was accepted under; nothing for an unsigned manifest.
void rememberTrusted(const std::string& root, const trustedManifest& t);

}  // namespace yd
