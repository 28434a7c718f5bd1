#pragma once
// What the next publish takes from the build already in a tree: the serial
// to continue from and the executables it may carry over. A signed publish
// reads only launcher/manifest.signed, checked with the key it verifies
// under, since launcher/manifest.json is a plain file in the web root that
// anyone who can edit the news can edit too.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace yd {

struct treeKeys;

struct previousBuild {
  int64_t serial = 0;  // 0: no previous build
  std::string exe, exeMD5, exeSHA256;
  std::string launcher, launcherMD5, launcherSHA256;
  std::string manifest;  // its text; signed: exactly the bytes that verified
  std::string signer;    // signed: the key that signed it
  // Each blob's key by its name: the base of the next build's blob of that name.
  std::map<std::string, std::string> blobKeys;
  int64_t expires = 0;  // Unix seconds; 0: none
  // Signed by the key that --previous-key names: nothing of it but perhaps
  // its serial is carried over (carriedOver).
  bool keyChanges = false;
  bool namedLauncher = false;  // it named a launcher, carried over or not
};

// Without a signing key: launcher/manifest.json, when present. With one:
// launcher/manifest.signed, when present, which must be signed by that key,
// or by `previousKey` (public key text) when the operator names the key it
// replaces. Raises, naming both keys, for a tree signed by another key, and
// for a previous manifest that cannot be read or verified.
previousBuild readPreviousBuild(const std::string& launcherDir, const std::string& signingKey,
                                const std::string& previousKey);

// What of a build signed by the key being replaced a new build continues
// from. That key may have leaked, and the build be whoever holds it's: no
// executable, blob base or expiry of it is carried over. Its serial is,
// while the tree's keys document still lists that key (launchers then still
// hold players to it) or the tree has no keys document; otherwise the
// serials start again. A build that no key change touches is `p` as it is.
previousBuild carriedOver(const previousBuild& p, const treeKeys& keys);

// The expiry of the next manifest, in Unix seconds (0: none): `days` from
// `now` when given (0: none), else the previous build's, which `kept` then
// says. Raises when the previous expiry has passed, as launchers would
// refuse the build at once.
int64_t nextExpiry(const std::optional<int>& days, const previousBuild& p, int64_t now, bool& kept);

// The serial after `p`'s; raises when there is none.
int64_t nextSerial(const previousBuild& p);

}  // namespace yd
