#pragma once
// What the next publish takes from the build already in a tree: the serial
// to continue from and the executables it may carry over. A signed publish
// reads only launcher/manifest.signed, checked with the key it verifies
// under, since launcher/manifest.json is a plain file in the web root that
// anyone who can edit the news can edit too.
#include <cstdint>
#include <map>
#include <string>

namespace yd {

struct previousBuild {
  int64_t serial = 0;  // 0: no previous build
  std::string exe, exeMD5, exeSHA256;
  std::string launcher, launcherMD5, launcherSHA256;
  std::string manifest;  // its text; signed: exactly the bytes that verified
  // Each blob's key by its name: the base of the next build's blob of that name.
  std::map<std::string, std::string> blobKeys;
};

// Without a signing key: launcher/manifest.json, when present. With one:
// launcher/manifest.signed, when present, which must be signed by that key,
// or by `previousKey` (public key text) when the operator names the key it
// replaces. Raises, naming both keys, for a tree signed by another key, and
// for a previous manifest that cannot be read or verified.
previousBuild readPreviousBuild(const std::string& launcherDir, const std::string& signingKey,
                                const std::string& previousKey);

// The serial after `p`'s; raises when there is none.
int64_t nextSerial(const previousBuild& p);

}  // namespace yd
