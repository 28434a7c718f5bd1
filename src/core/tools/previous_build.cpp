/*
 * Gathers what a new build continues from the last one: its serial, executables, blob keys and
 * expiry. readPreviousBuild takes them from the signed or the plain manifest, returning an
 * untouched previousBuild when there is none and raising when there is one it cannot use.
 * carriedOver then drops what must not survive a change of signing key, and nextSerial and
 * nextExpiry work out the new build's values from the rest.
 */
#include "core/tools/previous_build.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/base/ed25519.h"
#include "core/base/failure.h"
#include "core/base/json_read.h"
#include "core/base/paths.h"
#include "core/base/utc_text.h"
#include "core/server/manifest.h"
#include "core/server/signed_manifest.h"
#include "core/tools/tree_keys.h"
#include "platform/files.h"

namespace yd {
namespace {

// A manifest is far below this; the launcher caps it the same.
constexpr uint64_t manifestLimit = 32 << 20;

// Picks single fields out of the JSON instead of calling decodeManifest. The SHA-256 digests,
// expiry, signer and key change keep their defaults.
previousBuild readUnsigned(const std::string& launcherDir) {
  previousBuild p;
  std::string path = join(launcherDir, "manifest.json"), text;
  if (!readFileIfPresent(path, text, manifestLimit)) return p;
  // A serial cannot be carried on from a manifest that cannot be read, and
  // starting again from 1 would lock out every player who has a later one.
  auto unreadable = [&](const std::string& why) {
    return failure("cannot read the previous manifest " + path + " (" + why +
                   "); mend it, or move it away to start the realm's serials again");
  };
  nlohmann::json doc;
  try {
    doc = readJson(text);
  } catch (const failure& f) {
    throw unreadable(f.text());
  }
  if (!doc.is_object()) throw unreadable("not a JSON object");
  // A missing or null field leaves out as it was; a value of another type raises, so a damaged
  // entry is not mistaken for an absent one.
  auto text_ = [&](const char* key, std::string& out) {
    if (!doc.contains(key) || doc[key].is_null()) return;
    if (!doc[key].is_string()) throw unreadable(std::string("\"") + key + "\" is no text");
    out = doc[key].get<std::string>();
  };
  if (doc.contains("serial") && !doc["serial"].is_null()) {
    const auto& s = doc["serial"];
    // The library holds signed and unsigned numbers apart, and get<int64_t> converts without a
    // range check. So -1 fails the first test, 9223372036854775808 fails the second instead of
    // turning negative, and 1.0 is no integer at all.
    if (!s.is_number_integer() || (!s.is_number_unsigned() && s.get<int64_t>() < 0) ||
        (s.is_number_unsigned() && s.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())))
      throw unreadable("\"serial\" is no count");
    p.serial = s.get<int64_t>();
  }
  text_("exe", p.exe);
  text_("exe_md5", p.exeMD5);
  text_("launcher", p.launcher);
  text_("launcher_md5", p.launcherMD5);
  // Bases only save clients bytes: blobs this cannot read get none.
  if (doc.contains("blobs") && doc["blobs"].is_array())
    for (const auto& b : doc["blobs"])
      if (b.is_object() && b.contains("name") && b["name"].is_string() && b.contains("ekey") && b["ekey"].is_string())
        p.blobKeys[b["name"].get<std::string>()] = b["ekey"].get<std::string>();
  p.manifest = text;
  return p;
}

}  // namespace

previousBuild readPreviousBuild(const std::string& launcherDir, const std::string& signingKey,
                                const std::string& previousKey) {
  // The signing key alone decides which document is read: with one, a manifest.json in the folder
  // plays no part.
  if (signingKey.empty()) return readUnsigned(launcherDir);
  previousBuild p;
  std::string path = join(launcherDir, "manifest.signed"), document;
  if (!readFileIfPresent(path, document, manifestLimit)) return p;
  auto unreadable = [&](const std::string& why) {
    return failure("cannot read the previous signed manifest " + path + " (" + why +
                   "); restore it from the realm's backup: its serial and executables are what the next build "
                   "continues from");
  };
  const std::string ours = publicKeyText(publicKeyOf(signingKey));
  std::string signer;
  try {
    // Only a claim at this point: it serves to choose the message when the keys differ, and
    // openSignedManifest below does the verifying.
    signer = manifestSigner(document);
  } catch (const failure& f) {
    throw unreadable(f.text());
  }
  std::string expected = previousKey.empty() ? ours : previousKey;
  // Compared as text, so previousKey must be written the way publicKeyText writes keys. Without
  // it, the last build must bear this build's own key.
  if (signer != expected) {
    if (previousKey.empty())
      throw failure(path + " is signed by the key " + (signer.empty() ? "(none named)" : signer) +
                    ", not by this build's key " + ours +
                    ". To change the realm's signing key, say so with --previous-key " + signer +
                    " (launchers trust the new key only once the realm's keys document names it)");
    throw failure(path + " is signed by the key " + (signer.empty() ? "(none named)" : signer) + ", not by " +
                  previousKey + " that --previous-key names");
  }
  Manifest m;
  try {
    // Checked against the expected key. What is kept is the opened manifest without its signature,
    // so p.manifest holds manifest text on both the signed and the unsigned way.
    p.manifest = openSignedManifest(document, expected);
    m = decodeManifest(p.manifest);
  } catch (const failure& f) {
    throw unreadable(f.text());
  }
  if (m.Serial < 0) throw unreadable("its serial is negative");
  p.serial = m.Serial;
  p.exe = m.Exe;
  p.exeMD5 = m.ExeMD5;
  p.exeSHA256 = m.ExeSHA256;
  p.launcher = m.Launcher;
  p.launcherMD5 = m.LauncherMD5;
  p.launcherSHA256 = m.LauncherSHA256;
  // Where two blobs share a name, the later one's key stays.
  for (const Blob& b : m.Blobs) p.blobKeys[b.Name] = b.EKey;
  p.expires = m.Expires;
  p.keyChanges = !previousKey.empty();
  p.namedLauncher = !m.Launcher.empty();
  p.signer = signer;
  return p;
}

// Without a key change everything passes through. With one, executables, blob keys and expiry are
// left behind, and the serial counts only if the realm's keys still list the old signer: serial 41
// from a listed key leads to 42, while from an unlisted key it is not carried on.
previousBuild carriedOver(const previousBuild& p, const treeKeys& keys) {
  if (!p.keyChanges) return p;
  previousBuild kept;
  kept.keyChanges = true;
  kept.namedLauncher = p.namedLauncher;
  kept.signer = p.signer;
  kept.manifest = p.manifest;
  if (keys.lists(p.signer)) kept.serial = p.serial;
  return kept;
}

// With now at 1000000, 2 days give 1172800 and 0 days give 0, no expiry. Without days the previous
// expiry is taken over, and only when that is a real one does kept become true.
int64_t nextExpiry(const std::optional<int>& days, const previousBuild& p, int64_t now, bool& kept) {
  kept = false;
  if (days) return *days > 0 ? now + int64_t(*days) * 86400 : 0;
  if (p.expires <= 0) return 0;
  // An expiry equal to now counts as past, since a build published with it would be expired at
  // once.
  if (p.expires <= now)
    throw failure("the previous build expired on " + utcText(p.expires) +
                  ", and this one would keep that expiry: give --expires DAYS (or --no-expiry)");
  kept = true;
  return p.expires;
}

// Serial 41 gives 42. The largest int64_t is refused first, as adding one to it would overflow.
int64_t nextSerial(const previousBuild& p) {
  if (p.serial == std::numeric_limits<int64_t>::max())
    throw failure("the previous build's serial " + std::to_string(p.serial) +
                  " is the last there is: no later build can be published in this tree");
  return p.serial + 1;
}

}  // namespace yd
